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

# kestra on console 1, as its controlling terminal; its status goes to
# /tmp/kestra.status once it ends, what it wrote to standard error to
# /tmp/kestra.err.
start_kestra() {
  rm -f /tmp/kestra.status /tmp/kestra.err
  (
    setsid -c kestra "$@" < /dev/tty1 > /dev/tty1 2> /tmp/kestra.err
    echo $? > /tmp/kestra.status
  ) > /dev/null 2>&1 &
}

# The same as the user without privileges, who owns console 1 as a login
# would make them.
start_kestra_as_guest() {
  rm -f /tmp/kestra.status /tmp/kestra.err
  chown guest /dev/tty1
  (
    su guest -c "setsid -c kestra $* < /dev/tty1 > /dev/tty1 2> /tmp/kestra.err"
    echo $? > /tmp/kestra.status
  ) > /dev/null 2>&1 &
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
while IFS= read -r line <&3; do
  output=$(eval "$line" 2>&1)
  printf '%s\n@@END %d@@\n' "$output" $? >&3
done
poweroff -f
