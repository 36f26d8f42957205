#!/bin/sh
# wine-watch.sh PROGRAM [ARGS...]: runs PROGRAM (the Wine loader with a test
# executable) in the prefix named by WINEPREFIX. With PXV_TEST_DEADLINE set
# (seconds; ctest's timeout of the test less a margin), a run that has not
# ended by then is described on stderr before it is ended: the prefix's
# wineserver (alive or not, what it is blocked on) and every process of the
# run, so that a stall can be diagnosed from the test log alone. Without a
# deadline it is a plain exec.
[ -n "${PXV_TEST_DEADLINE:-}" ] || exec "$@"
: "${WINEPREFIX:?}"

say() { printf 'wine-watch: %s\n' "$*" >&2; }

# The program's processes: it and every descendant (Wine starts the
# processes a test creates as Unix children of their creator).
descendants() {  # descendants PID
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# The usual blocking calls by number, in the process's own table (a 32-bit
# Wine process uses the i386 numbers). Builtins only below: under a load
# that stalls a prefix every fork counts.
calls_i386="3:read 4:write 7:waitpid 114:wait4 162:nanosleep 168:poll 240:futex 256:epoll_wait
  265:clock_nanosleep 309:ppoll 319:epoll_pwait 372:recvmsg 407:clock_nanosleep_time64 414:ppoll_time64
  422:futex_time64"
calls_x86_64="0:read 1:write 7:poll 23:select 35:nanosleep 47:recvmsg 61:wait4 202:futex 230:clock_nanosleep
  232:epoll_wait 271:ppoll 281:epoll_pwait"
syscall_name() {  # syscall_name TABLE NUMBER
  for entry in $1; do
    [ "${entry%%:*}" = "$2" ] && { echo "${entry#*:}"; return; }
  done
  echo "syscall $2"
}

first_line() {  # first_line FILE: its first line, or nothing
  line=""
  { read -r line || true; } <"$1" 2>/dev/null
  printf '%s' "$line"
}

# describe_thread PID TID TABLE: state, kernel wait channel and the call it
# is in, with the descriptor that a read or write waits on.
describe_thread() {
  task=/proc/$1/task/$2
  state=""
  while read -r key value; do
    [ "$key" = State: ] && { state=$value; break; }
  done <"$task/status" 2>/dev/null
  wchan=$(first_line "$task/wchan")
  set -- "$1" "$2" "$3" $(first_line "$task/syscall")
  case "${4:-}" in
    running|"") call=${4:-?} ;;
    -1) call="in user space" ;;
    *)
      call=$(syscall_name "$3" "$4")
      case $call in
        read|write|recvmsg|epoll_wait|epoll_pwait)
          fd=$(( ${5:-0} ))
          call="$call(fd $fd -> $(readlink "/proc/$1/fd/$fd" 2>/dev/null))"
          ;;
      esac
      ;;
  esac
  printf '    thread %s: %s, wchan %s, %s\n' "$2" "${state:-gone}" "${wchan:-?}" "$call" >&2
}

describe_process() {  # describe_process PID
  [ -d /proc/"$1" ] || return 0
  table=$calls_x86_64
  [ "$(od -An -j4 -N1 -tu1 /proc/"$1"/exe 2>/dev/null | tr -d ' ')" = 1 ] && table=$calls_i386
  say "  process $1 ($(first_line /proc/"$1"/comm)): $( (tr '\0' ' ' </proc/"$1"/cmdline) 2>/dev/null | cut -c1-160)"
  for task in /proc/"$1"/task/*; do
    describe_thread "$1" "${task##*/}" "$table"
  done
}

# The server of this prefix: the prefix names its socket folder, the
# server's working folder is that folder's server-DEV-INODE.
describe_server() {
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  dir="/tmp/$name/server-$(stat -c '%D-%i' "$WINEPREFIX" | awk -F- '{ printf "%s-%x", $1, $2 }')"
  server=""
  for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
    [ "$(readlink /proc/"$pid"/cwd 2>/dev/null)" = "$dir" ] && server=$pid
  done
  # Servers started for this prefix that work elsewhere: a prefix whose
  # file names another folder than the one its server was started in has
  # two servers, and a process of one never meets those of the other.
  for pid in $(pgrep -x 'wineserver(32|64)?' 2>/dev/null); do
    [ "$pid" = "$server" ] && continue
    grep -qszxF "WINEPREFIX=$WINEPREFIX" /proc/"$pid"/environ &&
      say "wineserver $pid, started for $WINEPREFIX, works in $(readlink /proc/"$pid"/cwd 2>/dev/null)"
  done
  if [ -z "$server" ]; then
    say "no wineserver serves $WINEPREFIX (its file names the socket folder $dir, which $( [ -S "$dir/socket" ] && echo 'holds a socket' || echo 'holds no socket'))"
    return
  fi
  ticks=$(awk '{ print $14 + $15 }' /proc/"$server"/stat 2>/dev/null)
  say "wineserver $server serves $WINEPREFIX ($dir), CPU time so far ${ticks:-?} ticks, $(ls /proc/"$server"/fd 2>/dev/null | wc -l) descriptors"
  describe_process "$server"
  if [ -r /proc/"$server"/stack ]; then
    say "  its kernel stack:"
    sed 's/^/      /' /proc/"$server"/stack >&2
  fi
  if command -v strace >/dev/null 2>&1; then
    say "  its system calls for 3 s:"
    timeout 3 strace -tt -p "$server" 2>&1 | tail -n 25 | sed 's/^/      /' >&2
  fi
}

timed_out=0
trap 'timed_out=1' USR1
"$@" &
child=$!
# The watcher sleeps with stdio detached (a reader of our output must not
# wait for it). A run that ends in time ends it with its sleep: frozen
# first, so that the sleep it may be starting at that moment is its child
# when its children are ended.
sh -c 'sleep "$1" && kill -USR1 "$2"' \
   wine-watch "$PXV_TEST_DEADLINE" $$ </dev/null >/dev/null 2>&1 &
watcher=$!
wait "$child"
status=$?
if [ $timed_out = 0 ]; then
  kill -STOP "$watcher" 2>/dev/null
  pkill -KILL -P "$watcher" 2>/dev/null
  kill -KILL "$watcher" 2>/dev/null
  exit $status
fi

say "$* has not ended after $PXV_TEST_DEADLINE s; its processes and its prefix:"
processes="$child $(descendants "$child")"
for pid in $processes; do describe_process "$pid"; done
describe_server
# A full disk makes Wine fail in ways that look like anything but.
say "free space: $(df -Pm "$WINEPREFIX" | awk 'NR == 2 { print $4 " MB on " $6 }') (the prefix), $(df -Pm /tmp | awk 'NR == 2 { print $4 " MB on " $6 }') (its server's folder)"
others=""
for pid in $(pgrep -f '\.exe' 2>/dev/null); do
  case " $$ $processes " in *" $pid "*) continue ;; esac
  grep -qszxF "WINEPREFIX=$WINEPREFIX" /proc/"$pid"/environ && others="$others $pid"
done
say "the prefix's other processes:${others:- none}"
for pid in $others; do describe_process "$pid"; done
if ! kill -0 "$child" 2>/dev/null; then
  wait "$child"
  status=$?
  say "the run ended by itself meanwhile, with status $status"
  exit $status
fi
# shellcheck disable=SC2086
kill -KILL $processes 2>/dev/null
say "ended the run after $PXV_TEST_DEADLINE s"
exit 124
