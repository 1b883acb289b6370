#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, runs the whole CTest suite.
#   scripts/test.sh              the normal build (folder build/)
#   scripts/test.sh --sanitize   the same suite under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Library folders include only what lies below them.
python3 scripts/check_layers.py

if [ "${1:-}" = "--sanitize" ]; then
  bash scripts/build.sh build-asan -DVELMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" --timeout 300
else
  bash scripts/build.sh build
  ctest --test-dir build --output-on-failure --parallel "$(nproc)" --timeout 300
fi
