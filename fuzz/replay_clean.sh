#!/usr/bin/env bash
# Runs a fuzz target with a temporary folder of its own: a replay of its seed corpus
# (replay_clean.sh BINARY CORPUS), or a bounded fuzzing run (run_fuzzer.sh passes libFuzzer's
# options and folders). It checks that the target wrote only inside the folder it makes there and
# removed it at exit: nothing is left in the temporary folder, and nothing reached the install
# folder, home folder or log that the test settings of the environment name.
set -u
binary=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/vx_replay.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
status=0
TMPDIR="$work/tmp" VX_TEST_INSTALL_DIR="$work/install" VX_TEST_HOME_DIR="$work/home" \
  VX_TEST_LOG_FILE="$work/log/vpnapi.log" "$binary" "$@" || status=$?
if [ -n "$(ls -A "$work/tmp")" ]; then
  echo "left in the temporary folder:" && find "$work/tmp"
  status=1
fi
for place in install home log; do
  if [ -e "$work/$place" ]; then
    echo "written outside the process's own folder:" && find "$work/$place"
    status=1
  fi
done
exit $status
