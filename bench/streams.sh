#!/usr/bin/env bash
# streams.sh [file-size-MiB] [limiter-seconds]: builds bench/streams.cc optimised, with the
# stream, progress and assist sources (three compilers at a time, only what changed), and runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${LUMIRAQ_BENCH_DIR:-$root/build/progress/bench}
mkdir -p "$out/obj"
flags=(-std=c++23 -O2 -DNDEBUG -I"$root/src" $(pkg-config --cflags libutf8proc re2 uuid))
srcs=("$root"/bench/streams.cc "$root"/src/assist/*.cc "$root"/src/repeatable/*.cc "$root"/src/ratelimit/*.cc
      "$root"/src/progressbar/*.cc "$root"/src/progress/*.cc)
newest_header=$(find "$root/src" -name '*.h' -printf '%T@\n' | sort -n | tail -1)
objs=()
for src in "${srcs[@]}"; do
  obj="$out/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cc}").o"
  objs+=("$obj")
  if [[ ! -f $obj || $src -nt $obj || $(stat -c %Y "$obj") -lt ${newest_header%.*} ]]; then
    while (($(jobs -rp | wc -l) >= 3)); do wait -n; done
    g++ "${flags[@]}" -c "$src" -o "$obj" &
  fi
done
wait
g++ "${objs[@]}" -o "$out/streams" $(pkg-config --libs libutf8proc re2 uuid) -lcrypto -pthread
exec "$out/streams" "$@"
