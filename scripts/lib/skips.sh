# Sourced by scripts/test and its stages: a skipped test is never silent.
# Every stage adds its skipped tests to the file $BREVORA_SKIP_LOG, one line
# each ("<stage>: <test>: <reason>"); scripts/test prints them all at the end.
# Run on its own, a stage records into build/skipped.txt.
: "${BREVORA_SKIP_LOG:=$PWD/build/skipped.txt}"
mkdir -p "$(dirname "$BREVORA_SKIP_LOG")"
touch "$BREVORA_SKIP_LOG"
export BREVORA_SKIP_LOG

# record_skip STAGE WHAT: one skipped test (or a whole stage) and why.
record_skip() {
  printf '%s: %s\n' "$1" "$2" | tee -a "$BREVORA_SKIP_LOG"
}

# run_ctest STAGE BUILD_DIR [ctest arguments...]: ctest in BUILD_DIR; its
# skipped cases are recorded whether it passes or not.
run_ctest() {
  local stage=$1 dir
  dir=$(cd "$2" && pwd)
  shift 2
  local junit="$dir/Testing/junit-${stage//[^A-Za-z0-9]/-}.xml"
  local rc=0
  mkdir -p "$dir/Testing"
  rm -f "$junit"
  (cd "$dir" && ctest --output-on-failure --output-junit "$junit" "$@") || rc=$?
  if [ -f "$junit" ]; then
    python3 "$BREVORA_SCRIPTS/lib/ctest_skips.py" "$stage" "$junit" >> "$BREVORA_SKIP_LOG"
  fi
  return $rc
}

# run_gtest STAGE PROGRAM [arguments...]: a GoogleTest program run directly;
# its skipped cases are recorded whether it passes or not.
run_gtest() {
  local stage=$1 out rc=0
  shift
  out=$(mktemp)
  "$@" > "$out" 2>&1 || rc=$?
  cat "$out"
  python3 "$BREVORA_SCRIPTS/lib/ctest_skips.py" --gtest "$stage" < "$out" >> "$BREVORA_SKIP_LOG"
  rm -f "$out"
  return $rc
}

BREVORA_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
