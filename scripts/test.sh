#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the whole CTest suite.
#   scripts/test.sh              the normal build (folder build/)
#   scripts/test.sh --sanitize   the same suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/,
#                                built with clang)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Library folders include only what lies below them.
python3 scripts/check_layers.py

# CTest shows a test that GoogleTest skipped as skipped; the list after the run gives each one's
# reason. With VELMAR_ALLOWED_SKIPS naming a file of allowed skips (.ci/run sets it as root), any
# other skip fails the run: there every package and capability the tests need is present.
run_ctest() {
  local dir="$1"
  local status=0
  ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 300 --output-junit "$PWD/$dir/ctest-junit.xml" ||
    status=$?
  local check=(python3 scripts/skipped_tests.py "$dir/ctest-junit.xml")
  if [ -n "${VELMAR_ALLOWED_SKIPS:-}" ]; then check+=(--fail-unless-allowed "$VELMAR_ALLOWED_SKIPS"); fi
  "${check[@]}" || status=$((status ? status : 1))
  return "$status"
}

if [ "${1:-}" = "--sanitize" ]; then
  bash scripts/build.sh --sanitize
  # GCC 12's runtime takes a dynamic TLS block that happens to start 16 bytes into a page for an
  # old glibc's, reads a bogus range from before it, and the leak checker's tracer dies at exit
  # now and then after a passing test; leaks in such blocks are still found through the heap.
  # Clang 14's runtime is the same code of the same year (GCC's is merged from it), so the
  # interception stays off under clang too.
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:intercept_tls_get_addr=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  run_ctest build-asan
else
  bash scripts/build.sh build
  run_ctest build
fi
