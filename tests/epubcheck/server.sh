#!/usr/bin/env bash
# server.sh start SOCKET JAVA CLASSPATH | server.sh stop SOCKET
# Starts the test run's validator in the background, detached from ctest, and
# returns once it listens; stop ends it.
set -euo pipefail
action=$1 socket=$2
pidfile=$socket.pid

stop() {
  if [ -f "$pidfile" ]; then
    kill "$(cat "$pidfile")" 2>/dev/null || true
    rm -f "$pidfile"
  fi
  rm -f "$socket"
}

case $action in
  start)
    java=$3 classpath=$4
    stop
    mkdir -p "$(dirname "$socket")"
    # From the root, so that it names books as the command-line tool run
    # from there does.
    (cd / && exec setsid "$java" -Xss1024k -cp "$classpath" EpubCheckServer "$socket" 30 \
       </dev/null >"$socket.log" 2>&1) &
    echo $! >"$pidfile"
    for _ in $(seq 600); do
      [ -S "$socket" ] && exit 0
      if ! kill -0 "$(cat "$pidfile")" 2>/dev/null; then
        echo "the validator ended at start:" >&2
        cat "$socket.log" >&2
        exit 1
      fi
      sleep 0.2
    done
    echo "the validator did not listen within two minutes" >&2
    exit 1
    ;;
  stop) stop ;;
  *) echo "usage: $0 start SOCKET JAVA CLASSPATH | stop SOCKET" >&2; exit 2 ;;
esac
