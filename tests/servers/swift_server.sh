#!/usr/bin/env bash
# swift_server.sh start DIR | stop DIR
#
# start: runs a single-replica OpenStack Swift node with its S3 API (s3api, tempauth user
#   "test:tester" / "testing") and its own memcached on free 127.0.0.1 ports, data in DIR.
#   Waits until the proxy's healthcheck answers and a bucket can be made and removed (a start
#   whose server ends is tried again on other ports, at most three times), then writes
#   DIR/endpoint ("http://127.0.0.1:PORT") and DIR/pids.
#   Installs nothing: scripts/bootstrap.sh installs the Debian packages.
#   LUMIRAQ_SWIFT_WORKERS sets the worker count of each server (default 1; 2-4 for benchmarks);
#   LUMIRAQ_SWIFT_MIN_SEGMENT_SIZE and LUMIRAQ_SWIFT_MAX_MANIFEST_SEGMENTS s3api's smallest part
#   and slo's most segments (see swift_node.py).
# stop: kills exactly the processes listed in DIR/pids (each with the workers it forked) and
#   removes DIR.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# Debian's interpreter, where python3-swift is installed (not whatever python3 is first on PATH).
py=/usr/bin/python3

usage() { echo "usage: $0 start|stop DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
cmd=$1
dir=$2

stop_node() {
  local d=$1
  if [ -f "$d/pids" ]; then
    local pid
    # Each server leads its own process group; signalling the group reaches its workers too.
    while read -r pid; do
      [ -n "$pid" ] && kill -TERM -- "-$pid" 2>/dev/null || true
    done <"$d/pids"
    for _ in $(seq 50); do
      local alive=0
      while read -r pid; do
        [ -n "$pid" ] && kill -0 -- "-$pid" 2>/dev/null && alive=1
      done <"$d/pids"
      [ $alive -eq 0 ] && break
      sleep 0.1
    done
    while read -r pid; do
      [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null || true
    done <"$d/pids"
  fi
  # Only a folder this script made is removed.
  if [ -f "$d/.swift_node" ]; then rm -rf "$d"; fi
}

# One start of the node in $dir: 0 once it serves S3 requests end to end, 2 when a server
# ended during the start (its logs printed), 1 when it did not come up within 60 s.
start_node() {
  [ -e "$dir" ] && stop_node "$dir"
  mkdir -p "$dir/log"
  dir=$(cd "$dir" && pwd)
  touch "$dir/.swift_node"
  : >"$dir/pids"
  local workers=${LUMIRAQ_SWIFT_WORKERS:-1}
  local ports proxy_port memcached_port
  ports=$("$py" "$here/swift_node.py" configure "$dir" "$workers") || return 1
  read -r proxy_port memcached_port <<<"$ports"

  # setsid: every server gets its own session, because Swift's parent process signals its
  # whole process group when it is stopped.
  local mc_user=()
  [ "$(id -u)" -eq 0 ] && mc_user=(-u root)
  setsid memcached "${mc_user[@]}" -l 127.0.0.1 -p "$memcached_port" -U 0 \
    >"$dir/log/memcached.log" 2>&1 </dev/null &
  echo $! >>"$dir/pids"
  local server
  for server in object-server container-server account-server proxy-server; do
    setsid "$py" "$here/swift_node.py" run "$dir" "$server" >"$dir/log/$server.log" 2>&1 </dev/null &
    echo $! >>"$dir/pids"
  done

  endpoint="http://127.0.0.1:$proxy_port"
  local pid
  for _ in $(seq 600); do
    # The proxy's healthcheck answers before the servers behind it do; a bucket made and removed
    # shows the whole path works (until then Swift answers 503).
    if "$py" "$here/swift_node.py" probe "$endpoint" 2>/dev/null; then
      return 0
    fi
    # A server that ends (its port taken between the choice and the bind, say) is not waited for.
    while read -r pid; do
      if ! kill -0 "$pid" 2>/dev/null; then
        echo "a Swift server (pid $pid) ended during start; server logs:" >&2
        tail -n 20 "$dir"/log/*.log >&2 || true
        return 2
      fi
    done <"$dir/pids"
    sleep 0.1
  done
  echo "Swift did not come up within 60 s; server logs:" >&2
  tail -n 20 "$dir"/log/*.log >&2 || true
  return 1
}

case "$cmd" in
  start)
    for p in swift-proxy-server swift-object-server memcached; do
      command -v "$p" >/dev/null || { echo "$p is missing: run scripts/bootstrap.sh" >&2; exit 1; }
    done
    # Free ports are chosen before the servers bind them, so another process can take one in
    # between: a start whose server ends is tried again on new ports.
    for attempt in 1 2 3; do
      rc=0
      start_node || rc=$?
      if [ $rc -eq 0 ]; then
        echo "$endpoint" >"$dir/endpoint"
        echo "Swift S3 endpoint $endpoint (data in $dir)"
        exit 0
      fi
      stop_node "$dir"
      [ $rc -eq 2 ] && [ $attempt -lt 3 ] && { echo "starting Swift again on other ports" >&2; continue; }
      exit 1
    done
    ;;
  stop)
    stop_node "$dir"
    ;;
  *)
    usage
    ;;
esac
