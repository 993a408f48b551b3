#!/usr/bin/env bash
# build.sh release|asan|tsan|demo [extra cmake args...]: configures and builds one build tree,
# build/KIND, and prints the build's progress. "demo" builds the program alone (no tests).
# A compiler cache is used when ccache is installed (CCACHE_DISABLE=1 turns it off); a launcher
# given in the extra arguments wins.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}; shift || true
targets=()
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  # -O1 with line tables only, as the sanitizers advise: reports keep file and line, at a fraction
  # of -O2 -g's compile and link time.
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DLUMIRAQ_SANITIZE=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIRAQ_TSAN=ON) ;;
  demo) args=(-DCMAKE_BUILD_TYPE=Release); targets=(--target lumiraq) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
if command -v ccache >/dev/null && [[ " $* " != *" -DCMAKE_CXX_COMPILER_LAUNCHER="* ]]; then
  args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "build/$kind" -G Ninja -DLUMIRAQ_WERROR=ON "${args[@]}" "$@" >/dev/null
cmake --build "build/$kind" "${targets[@]}"
