#!/usr/bin/env bash
# Runs shard INDEX of COUNT of a GoogleTest program: the cases GoogleTest's own sharding gives that
# index, one after another in one process. Failing cases are named by GoogleTest's summary. When the
# process dies inside a case (a sanitizer report, a signal), this names the case, then runs the
# shard's remaining cases in a new process, so one crash neither hides the rest nor passes them.
# A case that prints nothing for VANTLE_SHARD_STALL_SECONDS (default 600) hangs: its process is
# ended and the case named, and the rest run on.
# Usage: run_shard.sh INDEX COUNT PROGRAM [ARGS...]   (ARGS must not set a filter)
set -u
index=$1 count=$2 program=$3
shift 3
# Every case's start and end are printed (GoogleTest's brief output leaves them out), as the crash
# and hang handling below reads them to know which case a process died in.
args=("$@" --gtest_brief=0)
stall=${VANTLE_SHARD_STALL_SECONDS:-600}

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs a command, its output into $log and then shown; returns its exit status, also left in `ran`.
# The command runs in a session of its own, so a hung case is ended with every process it started
# (a game test's vantle).
hung=0
run() {
    local pid quiet=0 size=-1 now step elapsed
    setsid "$@" >"$log" 2>&1 &
    pid=$!
    # Checked often at first (a run of one short case ends soon), then each second; in tenths.
    for ((elapsed = 0; ; elapsed += step)); do
        if [ "$elapsed" -lt 30 ]; then step=1 && sleep 0.1; else step=10 && sleep 1; fi
        kill -0 "$pid" 2>/dev/null || break
        now=$(stat -c %s "$log" 2>/dev/null || echo 0)
        if [ "$now" != "$size" ]; then
            size=$now
            quiet=0
        elif [ $((quiet += step)) -ge $((stall * 10)) ]; then
            hung=1
            kill -KILL -- "-$pid" 2>/dev/null
            break
        fi
    done
    wait "$pid"
    ran=$?
    cat "$log"
    if [ "$hung" = 1 ]; then
        echo "run_shard: no output for $stall s: the case running hangs; its process was ended"
    fi
    return "$ran"
}

# Full names of the cases the last run started, and of those it finished.
started() { sed -n 's/^\[ RUN      \] \([^ ]*\).*/\1/p' "$log"; }
finished() { sed -n 's/^\[ *\(OK\|FAILED\|SKIPPED\) *\] \([^ ,]*\).* (.*/\2/p' "$log"; }
failures() { sed -n 's/^\[  FAILED  \] \([^ ,]*\).* (.*/\1/p' "$log"; }
# Whether the last run's output, from the start of case $1 on, holds a sanitizer's report of its own
# process (a report of a vantle the case ran is quoted in a failure message, never at a line's start).
sanitizer_report_in() {
    awk -v start="[ RUN      ] $1" 'index($0, start) == 1 { on = 1 } on' "$log" |
        grep -qE '^(==[0-9]+==ERROR: [A-Za-z]+Sanitizer|WARNING: ThreadSanitizer|.*: runtime error: )'
}

run env GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$index" "$program" "${args[@]}"
status=$ran
# LeakSanitizer's own tracer thread now and then dies at a process's end ("Tracer caught signal 11",
# "LeakSanitizer has encountered a fatal error"): no leak was checked, nothing of ours failed.
tracer_died=$(grep -c "LeakSanitizer has encountered a fatal error" "$log" || true)
crashed=()
# Crashed cases that are failures whatever a run alone shows: a sanitizer's report (a memory error, a
# race or undefined behaviour is one in any order of cases, and a race may not show in a second run),
# or a hang (a second one would cost the time again).
kept_crashed=()
failed=()
mapfile -t failed < <(failures)
done_list=$(started)
# Whether the last process ended inside a case (its status is the crash's, not its cases' verdicts).
ended_in_case=0

while true; do
    # A run that ended on its own prints its summary; one that died leaves a case started, not finished.
    last=$(started | tail -1)
    if [ -z "$last" ] || finished | grep -qxF -- "$last"; then
        ended_in_case=0
        break
    fi
    ended_in_case=1
    if [ "$hung" = 1 ]; then
        kept_crashed+=("$last (hangs)")
        hung=0
    elif sanitizer_report_in "$last"; then
        kept_crashed+=("$last")
    else
        crashed+=("$last")
    fi
    echo "run_shard: the process ended (status $status) inside $last; running the shard's remaining cases"
    # The shard's cases, as GoogleTest assigns them: the n-th case that would run goes to shard
    # n mod COUNT (disabled cases are not counted).
    mapfile -t rest < <("$program" "${args[@]}" --gtest_list_tests 2>/dev/null | awk -v idx="$index" -v count="$count" '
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
    run "$program" "${args[@]}" --gtest_filter="$filter"
    status=$ran
    mapfile -t -O ${#failed[@]} failed < <(failures)
    done_list=$(printf '%s\n%s' "$done_list" "$(started)")
done

# Whether the last process, ended on its own, had a sanitizer's report after GoogleTest's summary.
report_at_end=0
if [ "$ended_in_case" -eq 0 ] &&
    awk '/^\[==========\] .* ran\./ { on = 1 } on' "$log" | grep -qE '^==[0-9]+==ERROR: [A-Za-z]+Sanitizer'; then
    report_at_end=1
fi

# A case that failed or died among the others runs again alone, in a process of its own as it did when
# CTest ran each case apart: only that verdict counts. One that passes alone is named as depending on
# what ran before it in the process (a state one case leaves behind for the next), not failed.
alone_check() {
    local case=$1
    if run "$program" "${args[@]}" --gtest_filter="$case" >/dev/null && [ "$hung" = 0 ]; then
        order_dependent+=("$case")
        return 1
    fi
    cat "$log"
    [ "$hung" = 0 ] || echo "run_shard: $case hangs when run alone too"
    hung=0
    return 0
}
order_dependent=()
kept=()
for c in "${failed[@]}"; do alone_check "$c" && kept+=("$c"); done
failed=("${kept[@]}")
kept=()
for c in "${crashed[@]}"; do alone_check "$c" && kept+=("$c"); done
crashed=("${kept[@]}" "${kept_crashed[@]}")
if [ ${#order_dependent[@]} -gt 0 ]; then
    echo "run_shard: these failed after other cases in the same process but pass alone (they depend on state"
    echo "run_shard: an earlier case left behind):"
    printf '%s\n' "${order_dependent[@]}" | sort -u | sed 's/^/  ORDER-DEPENDENT  /'
    # CTest hides a passing test's output: scripts/test lists these files' names after the run.
    # The program under test is in the name (the game tests run on more than one vantle in a tree), so
    # one run's list does not replace another's.
    under_test=${VANTLE_BINARY:+.on-$(basename "$(dirname "$VANTLE_BINARY")")}
    printf '%s\n' "${order_dependent[@]}" | sort -u >"order-dependent.$(basename "$program")$under_test.$index.txt"
fi
# The last process's failure is the order-dependent cases' unless a sanitizer reported at its end
# (LeakSanitizer's leak check): that report stands.
if [ "$status" -ne 0 ] && [ ${#crashed[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ] && [ ${#order_dependent[@]} -gt 0 ] &&
    [ "$report_at_end" -eq 0 ]; then
    status=0
fi

# Failed with every case passed: a report at the process's end (LeakSanitizer's leak check). Each case
# then runs alone, so the report is pinned on the case that made it.
if [ "$status" -ne 0 ] && [ ${#crashed[@]} -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
    echo "run_shard: every case passed but the process ended with status $status; running each case alone"
    while read -r case; do
        [ -n "$case" ] || continue
        if ! run "$program" "${args[@]}" --gtest_filter="$case" >/dev/null; then
            cat "$log"
            failed+=("$case (at the process's end)")
        fi
    done <<<"$done_list"
    if [ ${#failed[@]} -eq 0 ] && [ "$tracer_died" -gt 0 ]; then
        # The leak check that died is run again: the whole shard once more, in one process.
        echo "run_shard: LeakSanitizer's tracer died at the process's end; running the shard again"
        if run env GTEST_TOTAL_SHARDS="$count" GTEST_SHARD_INDEX="$index" "$program" "${args[@]}" >/dev/null; then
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
