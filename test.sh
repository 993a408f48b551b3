#!/usr/bin/env bash
# Installs what is missing, builds the release and the sanitizer build, runs every test in both,
# then a short kill-and-resume soak of cp. Prints how long each phase took, names what failed or
# was skipped (the soak, where the program cannot run with a home folder of its own), and ends
# with a count of the checks, "N passed, N failed, N skipped": non-zero when any failed. Both
# builds are unity builds (LUMIRAQ_UNITY), which compile from scratch in a fraction of the time;
# ccache is used when it is installed (scripts/build.sh). A unity build hides a file that lacks
# an include, so a check before them compiles every file on its own, as the default build does.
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
# What ran, what failed, what was skipped: counted in the last lines.
checks=()
failed=()
skipped=()
phase "layers: includes of src/command go down only"
checks+=(layers)
if ! python3 scripts/check_layers.py; then
  failed+=("layers")
fi
phase "unity grouping: no two sources of one unit share a file-local name"
checks+=("unity grouping")
if ! python3 scripts/test_unity_groups.py; then
  failed+=("unity grouping")
fi
phase "unused: every function src/command declares is used"
checks+=("unused functions")
if ! python3 scripts/check_unused.py; then
  failed+=("unused functions")
fi
phase "includes: every source and header compiles on its own"
checks+=(includes)
if ! python3 scripts/check_includes.py; then
  failed+=("includes")
fi
jobs=$(nproc)
# Most tests wait on a local server or a child process, so a few more than the cores keep them busy.
test_jobs=$((jobs + 2))
# Test builds reach the account service at a loopback stand-in (the soak below starts one there);
# the unit tests set their own addresses.
account_url=http://127.0.0.1:${LUMIRAQ_BENCH_ACCOUNT_PORT:-18653}
for kind in release asan; do
  phase "build: $kind"
  checks+=("build $kind")
  if ! ./scripts/build.sh "$kind" -DLUMIRAQ_UNITY=ON -DLUMIRAQ_PUBLIC_ACCOUNT_URL="$account_url" \
      -DLUMIRAQ_ENTERPRISE_ACCOUNT_URL="$account_url"; then
    failed+=("build $kind")
    continue
  fi
  phase "tests: $kind"
  checks+=("tests $kind")
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "build/$kind" -j "$test_jobs" --output-on-failure --timeout 600; then
    failed+=("tests $kind: $(sed -n 's/^[0-9]*:\(.*\)$/\1/p' "build/$kind/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | tr '\n' ' ')")
  fi
done
if [ -x build/release/lumiraq ]; then
  phase "soak: cp killed and resumed, 3 runs"
  checks+=(soak)
  # The soak ends with 77 when it soaked nothing, after a line "skipped: WHY" (bench/soak).
  soak_log=$(mktemp "${TMPDIR:-/tmp}/lumiraq-soak.XXXXXX")
  set +e
  LUMIRAQ_BENCH_EXE=build/release/lumiraq bench/soak --runs 3 --time-limit 600 --size 100 2>&1 | tee "$soak_log"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -eq 77 ]; then
    skipped+=("soak: $(sed -n 's/^skipped: //p' "$soak_log" | head -n 1)")
  elif [ "$status" -ne 0 ]; then
    failed+=("soak")
  fi
  rm -f "$soak_log"
fi
phase "done"
printf '%s\n' "${times[@]}"
printf '%6d s  total\n' $((SECONDS - start))
for name in "${skipped[@]}"; do printf 'SKIPPED: %s\n' "$name"; done
for name in "${failed[@]}"; do printf 'FAILED: %s\n' "$name"; done
echo "test.sh: $((${#checks[@]} - ${#failed[@]} - ${#skipped[@]})) passed, ${#failed[@]} failed, ${#skipped[@]} skipped"
if [ ${#failed[@]} -gt 0 ]; then
  exit 1
fi
