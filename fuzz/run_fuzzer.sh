#!/usr/bin/env bash
# Runs one libFuzzer binary for a bounded time from its seed corpus (every seed first, so the run
# is also the corpus replay); findings stay in scratch. Like a replay, the run has a temporary
# folder of its own and fails if the target leaves anything behind (replay_clean.sh).
# VX_FUZZ_SECONDS is libFuzzer's budget, which it counts in whole seconds and ends only once the
# count is past it: a run takes about a second more than the budget, plus the start-up (sanitizer
# shadow memory, libFuzzer's tables, the seed corpus) and the leak check at the exit, together
# up to two more on a busy machine. The default of 6 keeps the whole run within 10 seconds with a
# second to spare.
# The first call of each newly covered function is not printed (-print_funcs=0): printing it
# starts the symbolizer, which costs an ASan process a second of its budget.
set -eu
binary=$1 corpus=$2 scratch=$3
mkdir -p "$scratch"
exec "$(dirname "$0")/replay_clean.sh" "$binary" -max_total_time="${VX_FUZZ_SECONDS:-6}" -timeout=10 -rss_limit_mb=2048 -print_funcs=0 \
  -artifact_prefix="$scratch/" "$scratch" "$corpus"
