#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer into DIR and runs the request-table target for
# SECONDS, starting from the seed corpus (which it leaves as it is).
#   fuzz/run.sh [DIR [SECONDS]]      (defaults: build-fuzz 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-build-fuzz}
seconds=${2:-60}

cmake -S "$here/.." -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DPELLIX_FUZZ=ON -DPELLIX_SANITIZE=ON -DPELLIX_BENCH=OFF >/dev/null
ninja -C "$dir" fuzz_config
dir=$(cd "$dir" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/corpus/config/* "$work"/

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$dir/fuzz/fuzz_config" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=4096 -artifact_prefix="$dir/" -print_final_stats=1 "$work"
