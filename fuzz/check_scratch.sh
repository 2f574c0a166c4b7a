#!/usr/bin/env bash
# Runs a fuzz target briefly from a fresh working directory, with a fresh HOME and TMPDIR, and
# checks that it worked only inside its own scratch folder: the three stay empty, and the scratch
# folder is gone once the target has exited.
# Usage: check_scratch.sh <target binary> <scratch name> <runs> [seed folder]
set -euo pipefail
target=$1
name=$2
runs=$3
seeds=${4:-}

base=$(mktemp -d "${TMPDIR:-/tmp}/velmora-scratch-check.XXXXXX")
trap 'rm -rf "$base"' EXIT
mkdir "$base/work" "$base/home" "$base/tmp" "$base/corpus" "$base/scratch"

args=(-runs="$runs" -seed=1 "$base/corpus")
[ -n "$seeds" ] && args+=("$seeds")
if ! (cd "$base/work" && env -u XDG_DATA_HOME -u VELMORA_HOME HOME="$base/home" TMPDIR="$base/tmp" \
  VELMORA_FUZZ_SCRATCH_ROOT="$base/scratch" \
  "$target" "${args[@]}") >"$base/log" 2>&1; then
  tail -n 40 "$base/log"
  echo "FAIL: $target did not complete $runs runs"
  exit 1
fi

status=0
for place in work home tmp; do
  count=$(find "$base/$place" -mindepth 1 | wc -l)
  if [ "$count" -ne 0 ]; then
    echo "FAIL: $count entries left in the $place folder:"
    find "$base/$place" -mindepth 1 | head -n 20
    status=1
  fi
done
# The target made its scratch folder under $base/scratch and removed it at exit.
if [ "$(find "$base/scratch" -mindepth 1 -maxdepth 1 -name "velmora-fuzz-$name-*" | wc -l)" -ne 0 ]; then
  echo "FAIL: the scratch folder outlived the target:"
  find "$base/scratch" -mindepth 1 -maxdepth 1
  status=1
elif [ "$(find "$base/scratch" -mindepth 1 | wc -l)" -ne 0 ]; then
  echo "FAIL: entries left beside the scratch folder:"
  find "$base/scratch" -mindepth 1 | head -n 20
  status=1
fi
grep -E "^Done [0-9]+ runs" "$base/log" || true
exit $status
