#!/usr/bin/env bash
# Runs shard INDEX of COUNT of a GoogleTest program: the cases GoogleTest's own sharding gives that
# index, one after another in one process. Failing cases are named by GoogleTest's summary. When the
# process dies inside a case (a sanitizer report, a signal), this names the case, then runs the
# shard's remaining cases in a new process, so one crash neither hides the rest nor passes them.
# Usage: run_shard.sh INDEX COUNT PROGRAM [ARGS...]   (ARGS must not set a filter)
set -u
index=$1 count=$2 program=$3
shift 3
args=("$@")

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Full names of the cases the last run started, and of those it finished.
started() { sed -n 's/^\[ RUN      \] \([^ ]*\).*/\1/p' "$log"; }
finished() { sed -n 's/^\[ *\(OK\|FAILED\|SKIPPED\) *\] \([^ ,]*\).* (.*/\2/p' "$log"; }
failures() { sed -n 's/^\[  FAILED  \] \([^ ,]*\).* (.*/\1/p' "$log"; }

GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$index "$program" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
# LeakSanitizer's own tracer thread now and then dies at a process's end ("Tracer caught signal 11",
# "LeakSanitizer has encountered a fatal error"): no leak was checked, nothing of ours failed.
tracer_died=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
crashed=()
failed=()
mapfile -t failed < <(failures)
done_list=$(started)

while true; do
    # A run that ended on its own prints its summary; one that died leaves a case started, not finished.
    last=$(started | tail -1)
    if [ -z "$last" ] || finished | grep -qxF -- "$last"; then
        break
    fi
    crashed+=("$last")
    echo "run_shard: the process ended (status $status) inside $last; running the shard's remaining cases"
    # The shard's cases, as GoogleTest assigns them: the n-th case that would run goes to shard
    # n mod COUNT (disabled cases are not counted).
    mapfile -t rest < <("$program" "$@" --gtest_list_tests 2>/dev/null | awk -v idx="$index" -v count="$count" '
        /^[^ ]/ { suite = $1; next }
        /^  / {
            name = suite $1
            if (suite ~ /^DISABLED_|\/DISABLED_/ || $1 ~ /^DISABLED_/) next
            if (n++ % count == idx) print name
        }' | grep -vxF -f <(printf '%s\n' "$done_list"))
    if [ ${#rest[@]} -eq 0 ]; then
        break
    fi
    filter=$(IFS=:; echo "${rest[*]}")
    "$program" "$@" --gtest_filter="$filter" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    mapfile -t -O ${#failed[@]} failed < <(failures)
    done_list=$(printf '%s\n%s' "$done_list" "$(started)")
done

# A case that failed or died among the others runs again alone, in a process of its own as it did when
# CTest ran each case apart: only that verdict counts. One that passes alone is named as depending on
# what ran before it in the process (a state one case leaves behind for the next), not failed.
alone_check() {
    local case=$1
    if "$program" "${args[@]}" --gtest_filter="$case" >"$log" 2>&1; then
        order_dependent+=("$case")
        return 1
    fi
    cat "$log"
    return 0
}
order_dependent=()
kept=()
for c in "${failed[@]}"; do alone_check "$c" && kept+=("$c"); done
failed=("${kept[@]}")
kept=()
for c in "${crashed[@]}"; do alone_check "$c" && kept+=("$c"); done
crashed=("${kept[@]}")
if [ ${#order_dependent[@]} -gt 0 ]; then
    echo "run_shard: these failed after other cases in the same process but pass alone (they depend on state"
    echo "run_shard: an earlier case left behind):"
    printf '%s\n' "${order_dependent[@]}" | sort -u | sed 's/^/  ORDER-DEPENDENT  /'
    # CTest hides a passing test's output: scripts/test lists these files' names after the run.
    printf '%s\n' "${order_dependent[@]}" | sort -u >"order-dependent.$(basename "$program").$index.txt"
fi
if [ "$status" -ne 0 ] && [ ${#crashed[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ] && [ ${#order_dependent[@]} -gt 0 ]; then
    status=0
fi

# Failed with every case passed: a report at the process's end (LeakSanitizer's leak check). Each case
# then runs alone, so the report is pinned on the case that made it.
if [ "$status" -ne 0 ] && [ ${#crashed[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
    echo "run_shard: every case passed but the process ended with status $status; running each case alone"
    while read -r case; do
        [ -n "$case" ] || continue
        if ! "$program" "$@" --gtest_filter="$case" >"$log" 2>&1; then
            cat "$log"
            failed+=("$case (at the process's end)")
        fi
    done <<<"$done_list"
    if [ ${#failed[@]} -eq 0 ] && [ "$tracer_died" -gt 0 ]; then
        # The leak check that died is run again: the whole shard once more, in one process.
        echo "run_shard: LeakSanitizer's tracer died at the process's end; running the shard again"
        if GTEST_TOTAL_SHARDS=$count GTEST_SHARD_INDEX=$index "$program" "$@" >"$log" 2>&1; then
            echo "run_shard: the shard passed again, its leak check included"
            status=0
        else
            cat "$log"
        fi
    fi
    [ ${#failed[@]} -gt 0 ] || [ "$status" -eq 0 ] || failed+=("(the shard's process as a whole: status $status)")
fi

if [ ${#crashed[@]} -gt 0 ] || [ ${#failed[@]} -gt 0 ]; then
    echo "run_shard: shard $index of $count of $(basename "$program"):"
    for c in "${crashed[@]}"; do echo "  CRASHED $c"; done
    [ ${#failed[@]} -eq 0 ] || printf '%s\n' "${failed[@]}" | sort -u | sed 's/^/  FAILED  /'
    exit 1
fi
exit "$status"
