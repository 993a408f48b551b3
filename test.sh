#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer build, and runs every test in both.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/bootstrap.sh
jobs=$(nproc)
status=0
for kind in release asan; do
  echo "== build: $kind"
  ./scripts/build.sh "$kind"
  echo "== tests: $kind"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "build/$kind" -j "$jobs" --output-on-failure --timeout 600; then
    status=1
  fi
done
exit $status
