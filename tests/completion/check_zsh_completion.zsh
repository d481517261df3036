#!/usr/bin/env zsh
# The zsh completion of kestra and kestra-sim as installed, through zsh's
# own completion system (compinit) in an interactive zsh on a
# pseudo-terminal: every option --help lists is offered, and the values
# of the options that take one of a set; nothing for kestra's password.
#
#   check_zsh_completion.zsh CMAKE BUILD_DIR
emulate -L zsh
zmodload zsh/zpty
cmake=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf $work' EXIT
integer failures=0
fail() {
  print -r -- "FAIL: $*"
  (( failures += 1 ))
}

$cmake --install $build --prefix $work/prefix > /dev/null || { print "FAIL: cmake --install"; exit 1 }
completions=$work/prefix/share/zsh/vendor-completions

# What zsh offers when Tab is pressed after LINE, one a line, sorted: each
# word compadd was given that matched, with the prefix the completion
# keeps ("--adapter=" of "--adapter=c").
offered() {
  local line=$1 all=
  zpty shell zsh -f -i
  zpty -w shell "PS1=''; fpath=($completions \$fpath); autoload -U compinit; compinit -u -D"
  # Markers spelt so that the commands' own echo holds neither.
  zpty -w shell 'compadd() {
    if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
    local -a hits; local word
    builtin compadd -O hits "$@"
    for word in $hits; do print -r -- "${(L):-OFFERED} $IPREFIX$word"; done
    builtin compadd "$@"
  }'
  zpty -w shell 'offers_end() { print -r -- "${(L):-END}-of-offers" }; comppostfuncs=(offers_end)'
  # The line is typed once the line editor is up: all the above run, then a
  # prompt, which only the editor draws. A Tab typed ahead of it could be
  # lost on a loaded machine, and the read below would wait for ever.
  zpty -w shell "PS1='R%{%}EADY> '; print -r -- \"\${(L):-SET}-up\""
  zpty -r shell all '*set-up*READY> *' || true
  zpty -w -n shell "$line"$'\t'
  zpty -r shell all '*end-of-offers*' || true
  zpty -d shell
  print -r -- "${all//$'\r'/}" | grep -ao 'offered [^[:space:]]*' | sed 's/^offered //' | LC_ALL=C sort -u
}

# `offered LINE` must be exactly the words WANTED.
expect() {
  local line=$1 got wanted
  wanted=$(print -rl -- ${=2} | LC_ALL=C sort -u)
  got=$(offered $line)
  [[ $got == $wanted ]] || fail "\"$line\" offers [${(f)got}], not [${(f)wanted}]"
}

# The options a program's --help lists: "  -h, --help ..." and "  --tail TEXT ...".
options_of() {
  $build/$1 --help | sed -nE 's/^  +(-[A-Za-z], )?(--[a-z-]+).*/\1 \2/p' | tr -d ',' | tr ' ' '\n' |
    grep -v '^$' | LC_ALL=C sort
}

kestra_options=$(options_of kestra)
sim_options=$(options_of kestra-sim)
(( ${#${(f)kestra_options}} >= 4 && ${#${(f)sim_options}} >= 10 )) ||
  fail "--help lists too few options: $kestra_options $sim_options"
expect "kestra -" "${(f)kestra_options//$'\n'/ }"
expect "kestra-sim --" "$(grep -- '^--' <<< $sim_options | tr '\n' ' ')"
expect "kestra secret -" ""
expect "kestra -- -" ""
expect "kestra-sim --adapter " "mda cga ega vga"
expect "kestra-sim --adapter=c" "--adapter=cga"
expect "kestra-sim --mode " "0 1 2 3 7"
expect "kestra-sim --fault 5:" "5:invalid 5:zero-divide 5:overflow"
mkdir $work/pictures && touch $work/pictures/run.svg
expect "kestra-sim --svg $work/pictures/" "run.svg"

(( failures == 0 )) && print "PASS: zsh completes every option of kestra and kestra-sim, and the values of the fixed sets"
exit $(( failures != 0 ))
