#!/usr/bin/env bash
# Replays a fuzz target's seed corpus with a temporary folder of its own, and checks that the
# target wrote only inside the folder it makes there and removed it at exit: nothing is left in
# the temporary folder, and nothing reached the install folder, home folder or log that the test
# settings of the environment name.
set -u
binary=$1 corpus=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vx_replay.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"
status=0
TMPDIR="$work/tmp" VX_TEST_INSTALL_DIR="$work/install" VX_TEST_HOME_DIR="$work/home" \
  VX_TEST_LOG_FILE="$work/log/vpnapi.log" "$binary" "$corpus" || status=$?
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
