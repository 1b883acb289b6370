#!/usr/bin/env bash
# Builds the libFuzzer targets in the clang sanitized build (build-asan, AddressSanitizer and
# UndefinedBehaviorSanitizer, the libraries instrumented for coverage) and runs each for the given
# seconds:
#   scripts/fuzz.sh [seconds]      (default 10)
# Each target keeps its corpus in build-asan/corpus/<target>; a crash leaves its input in
# build-asan/artifacts/ and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
dir=build-asan
targets=(request_parser_fuzz request_body_reader_fuzz channel_frame_fuzz receiver_uri_fuzz receiver_request_reader_fuzz pipe_channel_frame_fuzz
  lock_header_fuzz receiver_dispatch_fuzz session_frame_fuzz receiver_mirror_fuzz receiver_audio_fuzz share_path_list_fuzz)

bash scripts/build.sh --sanitize -- "${targets[@]}"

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
