#!/usr/bin/env bash
# kestra in a real xterm on a virtual X display: while locked, scrolling
# back (Shift-PgUp) must show nothing the terminal held before, even after
# `tput rmcup` written to the terminal from outside, once the lock's next
# redraw has put it back on the alternate screen; after the
# unlock (the password typed at the prompts) the history is there again,
# above the unlock screen, and the modes kestra changes (alternate scroll,
# switched on here beforehand, autowrap, the cursor) are as xterm had them.
# What xterm shows is read back with its own screen dump (dump-html), which
# writes the window as it stands, scrolled back or not.
#
#   xterm_scrollback_test.sh KESTRA_BINARY
set -euo pipefail

kestra=$(realpath "$1")
for tool in Xvfb xterm xdotool; do
  if ! command -v "$tool" > /dev/null; then
    echo "FAIL: $tool is not installed: scripts/setup.sh test installs it"
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  if [ -f "$work/view.txt" ]; then
    echo "--- what xterm showed:"
    cat "$work/view.txt"
  fi
  exit 1
}

# A display of our own: Xvfb names a free one.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 2> "$work/xvfb.log" &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(cat "$work/display")"

# The modes as xterm answers DECRQM for them, into the file named.
cat > "$work/modes.sh" << 'MODES'
#!/usr/bin/env bash
stty raw -echo
printf '\033[?1007$p\033[?7$p\033[?25$p\033[c'
IFS= read -r -t 5 -d c answer
stty sane
printf '%q\n' "$answer" > "$1"
MODES

cat > "$work/session.sh" << SESSION
printf '\033[?1007h'
bash '$work/modes.sh' '$work/modes-before'
tty > '$work/tty'
touch '$work/started'
for line in \$(seq 1 60); do echo "private-\$line"; done
KESTRA_SPEAKER=none '$kestra'
echo "EXIT=\$?"
bash '$work/modes.sh' '$work/modes-after'
exec sleep 60
SESSION

# No window manager: the keyboard goes to the window under the pointer.
(cd "$work" && exec env LC_ALL=C.UTF-8 xterm -geometry 100x26+0+0 -fn fixed \
  -xrm 'XTerm*saveLines: 1000' \
  -xrm 'XTerm.vt100.translations: #override <Key>F12: dump-html()' \
  -e sh "$work/session.sh" 2> "$work/xterm.log") &
pids+=($!)

for _ in $(seq 200); do
  [ -e "$work/started" ] && break
  sleep 0.05
done
[ -e "$work/started" ] || fail "xterm did not start: $(cat "$work/xterm.log")"
xdotool search --sync --onlyvisible --class xterm > /dev/null

# What the window shows now, as text in view.txt.
view() {
  rm -f "$work"/*.xhtml
  xdotool mousemove 40 40 key F12
  for _ in $(seq 100); do
    if compgen -G "$work/*.xhtml" > /dev/null; then
      sleep 0.05
      # Tags out, and the dump's no-break spaces as blanks.
      LC_ALL=C sed -e 's/<[^>]*>//g' -e $'s/\xc2\xa0/ /g' \
        -e 's/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g' "$work"/*.xhtml > "$work/view.txt"
      return 0
    fi
    sleep 0.05
  done
  fail "xterm wrote no screen dump"
}

# Waits until the window shows `text`: the title screen, the start under
# the sanitizers and a loaded machine may take a while.
wait_for() {
  for _ in $(seq 240); do
    view
    grep -q -- "$1" "$work/view.txt" && return 0
    sleep 0.25
  done
  fail "xterm never showed \"$1\""
}

notice="This computer is being protected by the KESTRA Ver 1.0 Screen Saver"
wait_for "Enter password     : "
xdotool type --delay 30 opensesame
xdotool key Return
wait_for "Re-enter to verify : "
xdotool type --delay 30 opensesame
xdotool key Return
wait_for "$notice"
# Another process takes xterm off the alternate screen: the normal screen
# shows, where Shift-PgUp would scroll into the history. The lock's next
# redraw, within 10 s, is back on the alternate screen. (A full reset
# would also erase xterm's saved lines, and leave nothing to check.)
TERM=xterm tput rmcup > "$(cat "$work/tty")"
reset_at=$SECONDS
for _ in $(seq 40); do
  view
  grep -q "$notice" "$work/view.txt" || break
  sleep 0.05
done
grep -q "$notice" "$work/view.txt" && fail "tput rmcup left the lock screen standing"
wait_for "$notice"
[ $((SECONDS - reset_at)) -le 12 ] || fail "the lock took $((SECONDS - reset_at)) s to come back"
# Half a page back: in a 26-line window 13 cursor keys, which leave room
# for the password's 10 before the alarm (it would slow the unlock down) and
# in the 40-character key buffer.
xdotool key shift+Prior
sleep 0.2
view
if grep -q "private-" "$work/view.txt"; then
  fail "scrolling back while locked shows what the terminal held before"
fi
grep -q "$notice" "$work/view.txt" || fail "the lock screen went away on scrolling back"
# The scroll keys reach kestra as cursor keys, and count.
wait_for "Keys pressed while you were gone : "

xdotool type --delay 30 opensesame
wait_for "EXIT=0"
grep -q "Password correct - ending program..." "$work/view.txt" ||
  fail "the unlock screen is not left above the shell"
xdotool key shift+Prior
sleep 0.2
view
grep -q "private-" "$work/view.txt" || fail "the history is gone after the unlock"
for _ in $(seq 100); do
  [ -s "$work/modes-after" ] && break
  sleep 0.05
done
before=$(cat "$work/modes-before")
after=$(cat "$work/modes-after" 2> /dev/null || true)
grep -q '1007;1' <<< "$before" || fail "xterm did not take alternate scroll on beforehand: $before"
[ "$after" = "$before" ] || fail "the modes were $before before, and $after after"
echo "PASS: nothing to scroll back to while locked; the history and the modes are back afterwards"
