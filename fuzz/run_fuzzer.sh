#!/usr/bin/env bash
# Runs one libFuzzer binary for a bounded time from its seed corpus; findings stay in scratch.
set -eu
binary=$1 corpus=$2 scratch=$3
mkdir -p "$scratch"
exec "$binary" -max_total_time="${VX_FUZZ_SECONDS:-20}" -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$scratch/" "$scratch" "$corpus"
