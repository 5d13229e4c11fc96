#!/usr/bin/env bash
# Checks vantle_bench's command line and the table of benchmark files it is built with, running no more
# than a few quick benchmarks (most runs list names only): check_vantle_bench.sh VANTLE_BENCH BENCHGROUPS_CMAKE
# A filter runs the benchmarks of one file's process, or is refused; results written to one file or
# one document come from one process; a benchmark that reports an error fails the run; a
# registration the table cannot read stops the build.
set -uo pipefail
bench=$1
groups_script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect STATUS OUTPUT_REGEX -- ARGS...: vantle_bench ARGS exits STATUS and prints (stdout and stderr)
# a line OUTPUT_REGEX finds.
expect() {
    local status=$1 pattern=$2
    shift 3
    local out rc
    out=$("$bench" "$@" 2>&1)
    rc=$?
    [ "$rc" -eq "$status" ] || fail "vantle_bench $*: exit $rc, expected $status; it printed: $out"
    grep -Eq -- "$pattern" <<<"$out" || fail "vantle_bench $*: nothing matches /$pattern/ in: $out"
    printf '%s\n' "$out" >"$work/last"
}

# A filter on the arguments' part alone, matching several files' benchmarks: refused, not run together.
expect 2 'several files.*name the groups' -- --benchmark_filter='(Frame|Page|Sprite).*real_time' --benchmark_list_tests
expect 2 'picks no benchmark' -- --benchmark_filter=/no_such_argument --benchmark_list_tests
expect 2 'Could not compile' -- --benchmark_filter='(' --benchmark_list_tests
# A filter within a file: only that file's benchmarks it picks, suffixes included.
expect 0 '^BM_IntHashMap_FindHit/64$' -- HashMap --benchmark_filter=/64 --benchmark_list_tests
grep -vq '/64$' "$work/last" && fail "HashMap --benchmark_filter=/64 listed others: $(cat "$work/last")"
expect 0 '^BM_IntHashMap_FindHit/64$' -- --benchmark_filter='^BM_IntHashMap_FindHit/64$' --benchmark_list_tests
[ "$(wc -l <"$work/last")" -eq 1 ] || fail "one benchmark's exact filter listed: $(cat "$work/last")"
expect 2 "picks none of Audio's" -- Audio HashMap --benchmark_filter=IntHashMap --benchmark_list_tests
# One output file, one json or csv document: one group.
rm -f "$work/out.json"
expect 2 'one file.s process' -- AnimCurves Audio --benchmark_out="$work/out.json" --benchmark_list_tests
[ ! -e "$work/out.json" ] || fail "the refused --benchmark_out was written"
expect 2 'one file.s process' -- AnimCurves Audio --benchmark_format=json --benchmark_list_tests
BENCHMARK_OUT="$work/out.json" expect 2 'one file.s process' -- AnimCurves Audio --benchmark_list_tests
expect 0 'BM_ChannelEvaluateTwoPoints' -- AnimCurves Audio --benchmark_format=console --benchmark_list_tests
# A value Google Benchmark does not take is refused (it would print its usage and exit 0).
expect 2 'benchmark_format=xml: ' -- HashMap --benchmark_format=xml --benchmark_list_tests
expect 2 'benchmark_out_format=xml: ' -- HashMap --benchmark_out_format=xml --benchmark_list_tests
expect 2 'benchmark_time_unit=min: ' -- HashMap --benchmark_time_unit=min --benchmark_list_tests
expect 2 'benchmark_color=: ' -- HashMap --benchmark_color= --benchmark_list_tests
expect 2 'benchmark_time_unit=min: ' -- AnimCurves Audio --benchmark_time_unit=min --benchmark_list_tests
expect 0 '^BM_IntHashMap_FindHit/64$' -- HashMap --benchmark_filter=/64 --benchmark_time_unit=ms --benchmark_out_format=csv --benchmark_list_tests
# A benchmark that reports an error fails the run and is named, in this process (one group, no
# filter) and in a group's process of its own among others. With no GL vendor for the EGL loader to
# load, the drawing benchmarks cannot open their device.
noGL=$work/no_such_vendor.json
__EGL_VENDOR_LIBRARY_FILENAMES=$noGL expect 1 'failed: BM_EmptyFrame1024x768KeepingTheFrame/real_time: ' -- Graphics
grep -q 'failed: BM_EmptyFrame1024x768/real_time: ' "$work/last" || fail "Graphics: the first failure is not named: $(cat "$work/last")"
__EGL_VENDOR_LIBRARY_FILENAMES=$noGL expect 1 'failed in the groups Graphics$' -- Graphics HashMap \
    --benchmark_filter='^(BM_EmptyFrame1024x768/real_time|BM_IntHashMap_FindHit/64)$' --benchmark_min_time=0.001
grep -q 'failed: BM_EmptyFrame1024x768/real_time: ' "$work/last" || fail "Graphics HashMap: the failure is not named: $(cat "$work/last")"
grep -q '^BM_IntHashMap_FindHit/64 ' "$work/last" || fail "Graphics HashMap: HashMap did not run: $(cat "$work/last")"
# The groups that ran clean: no failure.
expect 0 '^BM_IntHashMap_FindHit/64 ' -- HashMap --benchmark_filter=/64 --benchmark_min_time=0.001
grep -q 'failed' "$work/last" && fail "HashMap ran clean but says it failed: $(cat "$work/last")"
# --help lists the groups and Google Benchmark's flags.
expect 0 '^groups: .*HashMap' -- --help
grep -q 'benchmark_filter' "$work/last" || fail "--help does not show Google Benchmark's flags"

# The table: what it reads, and what stops the build.
# table NAME STATUS [NO_BENCHMARKS] -- FILE...: the table of these files is written (0) or refused (1).
table() {
    local name=$1 status=$2 none=${3:-}
    shift 4
    local sources
    sources=$(IFS=';'; echo "$*")
    if cmake -DOUT="$work/$name.inc" "-DSOURCES=$sources" "-DNO_BENCHMARKS=$none" -P "$groups_script" >"$work/$name.log" 2>&1; then
        [ "$status" -eq 0 ] || fail "table $name was written; expected it refused"
    else
        [ "$status" -ne 0 ] || fail "table $name refused: $(cat "$work/$name.log")"
    fi
}
src() { mkdir -p "$(dirname "$work/$1")"; printf '%s\n' "$2" >"$work/$1"; echo "$work/$1"; }
table plain 0 "" -- "$(src A_bench.cpp $'BENCHMARK(BM_A)->Arg(1);\n  BENCHMARK(BM_Indented);\nBENCHMARK_CAPTURE(BM_C, small, 1);')"
grep -q '{"A", "BM_A|BM_Indented|BM_C/small"}' "$work/plain.inc" || fail "table plain: $(cat "$work/plain.inc")"
table template 1 "" -- "$(src T_bench.cpp 'BENCHMARK_TEMPLATE(BM_T, int);')"
table fixture 1 "" -- "$(src F_bench.cpp $'BENCHMARK_F(Fix, Run)(benchmark::State& s) {}')"
table registerf 1 "" -- "$(src R_bench.cpp $'BENCHMARK(BM_R);\nBENCHMARK_REGISTER_F(Fix, Run);')"
table register 1 "" -- "$(src G_bench.cpp $'BENCHMARK(BM_G);\nint x = (benchmark::RegisterBenchmark("g", f), 0);')"
table renamed 1 "" -- "$(src N_bench.cpp $'BENCHMARK(BM_N)\n    ->Name("other");')"
table split 1 "" -- "$(src S_bench.cpp $'BENCHMARK_CAPTURE(BM_S,\n                  small, 1);')"
table empty 1 "" -- "$(src E_bench.cpp '// nothing registered')"
table declared 0 "E" -- "$(src E_bench.cpp '// nothing registered')"
table declaredbut 1 "A" -- "$work/A_bench.cpp"
table twogroups 1 "" -- "$(src one/D_bench.cpp 'BENCHMARK(BM_D1);')" "$(src two/D_bench.cpp 'BENCHMARK(BM_D2);')"
table twonames 1 "" -- "$(src X_bench.cpp 'BENCHMARK(BM_Same);')" "$(src Y_bench.cpp 'BENCHMARK(BM_Same);')"

[ "$failures" -eq 0 ] && echo "vantle_bench's command line and table: all checks passed"
[ "$failures" -eq 0 ]
