#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer, the
# libraries instrumented for coverage) into build-fuzz and runs each for the given seconds:
#   scripts/fuzz.sh [seconds]      (default 10)
# Each target keeps its corpus in build-fuzz/corpus/<target>; a crash leaves its input in
# build-fuzz/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
dir=build-fuzz
targets=(request_parser_fuzz request_body_reader_fuzz channel_frame_fuzz receiver_uri_fuzz receiver_request_reader_fuzz pipe_channel_frame_fuzz
  lock_header_fuzz receiver_dispatch_fuzz session_frame_fuzz receiver_mirror_fuzz receiver_audio_fuzz share_path_list_fuzz)

# -O1, as is usual for fuzzing: the instrumented files compile in a tenth to a third less time than at
# -O2, and a run of a few seconds needs no more speed.
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DVELMAR_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" >/dev/null
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"

mkdir -p "$dir/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$target"
  echo "fuzzing $target for ${seconds}s"
  log="$dir/$target.log"
  if ! "$dir/bin/$target" "$dir/corpus/$target" "fuzz/seeds/$target" -max_total_time="$seconds" \
      -max_len=16384 -artifact_prefix="$dir/artifacts/$target-" -print_final_stats=1 >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "$target failed; the input is in $dir/artifacts/"
    exit 1
  fi
  grep -E "^stat::(number_of_executed_units|new_units_added)" "$log"
done
