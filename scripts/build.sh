#!/usr/bin/env bash
# Configures and builds into a build folder:
#   scripts/build.sh [build-dir] [extra cmake options] [-- targets]
#   scripts/build.sh --sanitize [extra cmake options] [-- targets]
# --sanitize is the AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/) with clang:
# clang compiles its unity batches in little more than half of GCC's CPU time, and only clang has
# libFuzzer, so the fuzz targets are built there too instead of in a third build.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
options=()
if [ "$dir" = "--sanitize" ]; then
  dir=build-asan
  options=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELMAR_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi
targets=()
while (($#)); do
  if [ "$1" = "--" ]; then
    shift
    targets=(--target "$@")
    break
  fi
  options+=("$1")
  shift
done
cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" "${targets[@]}"
