#!/usr/bin/env bash
# build.sh release|asan [extra cmake args...]: configures and builds one build tree under build/.
set -euo pipefail
cd "$(dirname "$0")/.."
kind=${1:-release}; shift || true
case "$kind" in
  release) args=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIRAQ_SANITIZE=ON) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIRAQ_TSAN=ON) ;;
  *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja -DLUMIRAQ_WERROR=ON "${args[@]}" "$@" >/dev/null
cmake --build "build/$kind"
