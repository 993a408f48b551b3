#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer build, runs every test in both,
# then a short kill-and-resume soak of cp. Ends non-zero when anything failed, naming what, and
# prints how long each phase took. Both builds are unity builds (LUMIRAQ_UNITY), which compile
# from scratch in a fraction of the time; ccache is used when it is installed (scripts/build.sh).
set -euo pipefail
cd "$(dirname "$0")"
start=$SECONDS
times=()
current=""
phase_start=$SECONDS
phase() {
  if [ -n "$current" ]; then times+=("$(printf '%6d s  %s' $((SECONDS - phase_start)) "$current")"); fi
  current=$1
  phase_start=$SECONDS
  echo "== $1 (at $((SECONDS - start)) s)"
}

phase "install"
./scripts/bootstrap.sh
failed=()
phase "layers: includes of src/command go down only"
if ! python3 scripts/check_layers.py; then
  failed+=("layers")
fi
phase "unity grouping: no two sources of one unit share a file-local name"
if ! python3 scripts/test_unity_groups.py; then
  failed+=("unity grouping")
fi
phase "unused: every function src/command declares is used"
if ! python3 scripts/check_unused.py; then
  failed+=("unused functions")
fi
jobs=$(nproc)
# Most tests wait on a local server or a child process, so a few more than the cores keep them busy.
test_jobs=$((jobs + 2))
# Test builds reach the account service at a loopback stand-in (the soak below starts one there);
# the unit tests set their own addresses.
account_url=http://127.0.0.1:${LUMIRAQ_BENCH_ACCOUNT_PORT:-18653}
for kind in release asan; do
  phase "build: $kind"
  if ! ./scripts/build.sh "$kind" -DLUMIRAQ_UNITY=ON -DLUMIRAQ_PUBLIC_ACCOUNT_URL="$account_url" \
      -DLUMIRAQ_ENTERPRISE_ACCOUNT_URL="$account_url"; then
    failed+=("build $kind")
    continue
  fi
  phase "tests: $kind"
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "build/$kind" -j "$test_jobs" --output-on-failure --timeout 600; then
    failed+=("tests $kind: $(sed -n 's/^[0-9]*:\(.*\)$/\1/p' "build/$kind/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ')")
  fi
done
if [ -x build/release/lumiraq ]; then
  phase "soak: cp killed and resumed, 3 runs"
  if ! LUMIRAQ_BENCH_EXE=build/release/lumiraq bench/soak --runs 3 --time-limit 600 --size 100; then
    failed+=("soak")
  fi
fi
phase "done"
printf '%s\n' "${times[@]}"
printf '%6d s  total\n' $((SECONDS - start))
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all passed"
