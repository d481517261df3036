#!/bin/busybox sh
# The test guest's /init: the Linux console with consoles 1 to 6 in use,
# and a shell that runs the test's commands from the first serial port,
# one line each, answering with their output and "@@END <status>@@".
# The kernel's own messages go to the second serial port.
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root TERM=linux TERMINFO=/usr/share/terminfo
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
insmod /lib/modules/pcspkr.ko 2> /dev/null
# root, and one user without privileges.
echo 'root:x:0:0:root:/root:/bin/sh' > /etc/passwd
echo 'guest:x:1000:1000:guest:/tmp:/bin/sh' >> /etc/passwd
echo 'root:x:0:' > /etc/group
echo 'guest:x:1000:' >> /etc/group
# A console can be brought to the front only while it is allocated.
for console in 2 3 4 5 6; do
  sleep 1000000 < /dev/tty$console > /dev/tty$console 2>&1 &
done

# A command on console 1, as its controlling terminal: kestra, as it is
# or behind a command that starts it. Its status goes to /tmp/kestra.status
# once it ends, what it wrote to standard error to /tmp/kestra.err.
start_on_console() {
  rm -f /tmp/kestra.status /tmp/kestra.err
  (
    setsid -c "$@" < /dev/tty1 > /dev/tty1 2> /tmp/kestra.err
    # Whole or not at all, for kestra_status.
    echo $? > /tmp/kestra.status.new
    mv /tmp/kestra.status.new /tmp/kestra.status
  ) > /dev/null 2>&1 &
}

start_kestra() {
  start_on_console kestra "$@"
}

# The same as the user without privileges, who owns console 1 as a login
# would make them.
start_kestra_as_guest() {
  chown guest /dev/tty1
  start_on_console su guest -c "kestra $*"
}

# As that user with the capability CAP_SYS_TTY_CONFIG alone.
start_kestra_with_tty_config() {
  chown guest /dev/tty1
  start_on_console guest_helper with-tty-config 1000 kestra "$@"
}

# As that user, with the capability on a file of kestra's set by setcap,
# as kestra(1) tells: $1 names the file, the rest are kestra's arguments.
start_kestra_with_file_capability() {
  file=$1
  shift
  setcap cap_sys_tty_config+ep "$file" || return
  chown guest /dev/tty1
  start_on_console su guest -c "kestra $*"
}

# The status kestra ended with, waiting up to $1 seconds, or "running".
kestra_status() {
  tries=$(($1 * 10))
  while [ ! -f /tmp/kestra.status ] && [ $tries -gt 0 ]; do
    usleep 100000
    tries=$((tries - 1))
  done
  cat /tmp/kestra.status 2> /dev/null || echo running
}

exec 3<> /dev/ttyS0
stty -F /dev/ttyS0 raw -echo
echo "@@READY@@" >&3
# Each command comes as "@@RUN <length> <command>". The serial line has
# been seen to drop a line's first bytes just after a process was killed:
# a command that does not arrive whole is asked for again, never run.
while IFS= read -r line <&3; do
  case $line in
    "@@RUN "*)
      line=${line#@@RUN }
      length=${line%% *}
      command=${line#* }
      ;;
    *) length=-1 ;;
  esac
  if [ "$length" != "${#command}" ]; then
    printf '\n@@END again@@\n' >&3
    continue
  fi
  output=$(eval "$command" 2>&1 3>&-)
  printf '%s\n@@END %d@@\n' "$output" $? >&3
done
poweroff -f
