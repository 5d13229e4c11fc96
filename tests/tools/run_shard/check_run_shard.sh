#!/usr/bin/env bash
# Checks cmake/run_shard.sh on shard_cases: what goes wrong in a shard fails it and is named, the
# shard's other cases still run, and only a plain failure that passes alone is let through.
# Usage: check_run_shard.sh RUN_SHARD PROGRAM
set -u
run_shard=$(realpath "$1") program=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
asan=$("$program" --gtest_list_tests | grep -c '^Sanitizer\.')
bad=0

# Usage: expect WHAT EXIT_STATUS [PATTERN...]: one shard of all cases with SHARD_CASES=WHAT ends
# with EXIT_STATUS and prints each PATTERN (extended regular expressions, at a line's start).
expect() {
    local what=$1 want=$2 got pattern
    shift 2
    SHARD_CASES=$what VANTLE_SHARD_STALL_SECONDS=3 bash "$run_shard" 0 1 "$program" --gtest_brief=1 >out.txt 2>&1
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: with '$what' run_shard.sh ended with $got, not $want"
        bad=1
    fi
    for pattern in "$@"; do
        if ! grep -qE "^$pattern" out.txt; then
            echo "FAIL: with '$what' no line starts with: $pattern"
            bad=1
        fi
    done
    [ "$bad" -eq 0 ] || { cat out.txt; exit 1; }
}

expect none 0
# The brief output flag asked for does not hide which case a process died in.
expect crash 1 '  CRASHED Later\.Crashes' '\[       OK \] Last\.RunsAfterTheOthers'
expect hang 1 '  CRASHED Later\.Hangs \(hangs\)' '\[       OK \] Last\.RunsAfterTheOthers'
expect order 0 '  ORDER-DEPENDENT  Later\.FailsOnlyAfterEarlier'
if [ "$asan" -gt 0 ]; then
    expect leak 1 '  FAILED  Later\.Leaks \(at the process.s end\)'
    # A case that passes alone does not hide a leak found at its process's end.
    expect order,leak 1 '  ORDER-DEPENDENT  Later\.FailsOnlyAfterEarlier' '  FAILED  Later\.Leaks \(at the process.s end\)'
    # A memory error is one whatever ran before: the case passing alone does not pass it.
    expect stale 1 '  CRASHED Later\.ReadsWhatEarlierFreed' '\[       OK \] Last\.RunsAfterTheOthers'
fi
echo "run_shard.sh: every check passed"
