#!/usr/bin/env bash
# fyr_bench.sh [ops-per-thread] [big-MiB]: storage client throughput, side by side with curl.
#
# Builds the storage client optimised (build/fyr-release) and bench/fyr_bench.cc, starts the
# service stand-in and a Swift node (2 workers per server) on loopback, then runs, three times
# each and reports the median:
#   1. 4 KiB PUT+GET pairs from 16 threads through one client, and the same requests pre-signed
#      and driven by 16 curl processes (one connection each), against both servers;
#   2. a GET of a big object (default 1 GiB) from Swift streamed to /dev/null: MB/s, client CPU
#      seconds and peak RSS, beside curl fetching the same object through a pre-signed URL.
# Everything it starts is stopped by its own id at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ops=${1:-200}
bigMiB=${2:-1024}
threads=16
build=${LUMIRAQ_BENCH_DIR:-$root/build/fyr-release}
work=$(mktemp -d)
standin_pid=""
cleanup() {
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true
  [ -d "$work/swift" ] && "$root/tests/servers/swift_server.sh" stop "$work/swift" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target lumiraq_fyr -j3 >/dev/null
g++ -std=c++23 -O2 -DNDEBUG -I"$root/src" -I"$build/generated" "$root/bench/fyr_bench.cc" \
    "$build/liblumiraq_fyr.a" "$build/liblumiraq_assist.a" \
    $(pkg-config --libs libcurl pugixml re2 uuid libutf8proc) -lssl -lcrypto -pthread -o "$build/fyr_bench"
bench=$build/fyr_bench

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# The service stand-in (signatures checked) and Swift.
python3 "$root/tests/servers/fyr_standin.py" --port 0 --ready-file "$work/standin.ready" --ak benchak --sk benchsk \
  >"$work/standin.log" 2>&1 &
standin_pid=$!
for _ in $(seq 100); do [ -s "$work/standin.ready" ] && break; sleep 0.1; done
standin="http://127.0.0.1:$(head -1 "$work/standin.ready")"
LUMIRAQ_SWIFT_WORKERS=2 "$root/tests/servers/swift_server.sh" start "$work/swift" >/dev/null
swift=$(cat "$work/swift/endpoint")

run_rps() {  # name endpoint ak sk
  local name=$1 ep=$2 ak=$3 sk=$4 ours=() theirs=()
  "$bench" mkbucket "$ep" "$ak" "$sk" bench >/dev/null 2>&1 || true
  for run in 1 2 3; do
    local line
    line=$("$bench" rps "$ep" "$ak" "$sk" bench "$threads" "$ops")
    ours+=("$(echo "$line" | awk '{print $NF}')")
    failed=$(echo "$line" | awk '{print $4}')
    [ "$failed" = "0" ] || echo "  ($name run $run: the client saw $failed failed pairs)"
    mkdir -p "$work/curl$run"
    "$bench" presign "$ep" "$ak" "$sk" bench "$threads" "$ops" "$work/curl$run"
    local start end
    start=$(date +%s.%N)
    local pids=() bad=0
    for t in $(seq 0 $((threads - 1))); do curl -s -f -K "$work/curl$run/curl-$t.cfg" >/dev/null & pids+=($!); done
    for p in "${pids[@]}"; do wait "$p" || bad=$((bad + 1)); done
    [ $bad -eq 0 ] || echo "  ($name run $run: $bad curl processes saw a failure)"
    end=$(date +%s.%N)
    theirs+=("$(echo "$threads $ops $start $end" | awk '{printf "%.0f", $1*$2*2/($4-$3)}')")
  done
  printf '%-8s 4 KiB PUT+GET, %d threads: lumiraq client %s req/s, curl %s req/s (runs: %s | %s)\n' "$name" "$threads" \
    "$(printf '%s\n' "${ours[@]}" | median)" "$(printf '%s\n' "${theirs[@]}" | median)" "${ours[*]}" "${theirs[*]}"
}

run_rps standin "$standin" benchak benchsk
run_rps swift "$swift" test:tester testing

"$bench" put-big "$swift" test:tester testing bench big.bin "$bigMiB"
ours=() theirs_cpu=() theirs_rate=() theirs_rss=()
for run in 1 2 3; do
  ours+=("$("$bench" get-big "$swift" test:tester testing bench big.bin)")
  url=$("$bench" url "$swift" test:tester testing bench big.bin)
  out=$( { /usr/bin/time -f '%U %S %M %e' curl -s -f -o /dev/null "$url"; } 2>&1 )
  read -r u s m e <<<"$out"
  theirs_cpu+=("$(echo "$u $s" | awk '{printf "%.2f", $1+$2}')")
  theirs_rss+=("$(echo "$m" | awk '{printf "%.1f", $1/1024}')")
  theirs_rate+=("$(echo "$bigMiB $e" | awk '{printf "%.0f", $1*1048576/$2/1e6}')")
done
printf 'big GET (%d MiB) to /dev/null from Swift:\n' "$bigMiB"
for o in "${ours[@]}"; do echo "  lumiraq client: $o"; done
for i in 0 1 2; do echo "  curl:           MB/s ${theirs_rate[$i]} cpu_seconds ${theirs_cpu[$i]} peak_rss_mib ${theirs_rss[$i]}"; done
