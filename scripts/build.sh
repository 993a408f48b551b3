#!/usr/bin/env bash
# build.sh release|asan [extra cmake args...]: configures and builds one build tree under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}; shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  # -O1 with line tables only, as the sanitizers advise: reports keep file and line, at a fraction
  # of -O2 -g's compile and link time.
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DLUMIRAQ_SANITIZE=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIRAQ_TSAN=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DLUMIRAQ_WERROR=ON "${args[@]}" "$@" >/dev/null
cmake --build "build/$kind"
