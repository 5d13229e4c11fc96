#!/usr/bin/env bash
# Fails when the vantle program holds a weak symbol of our own.
#
# A stand-in for a subsystem that is not built yet is a strong definition in src/pending/, so that
# defining the real function elsewhere breaks the link until the stand-in is deleted; a weak
# definition would let a stand-in silently win or lose the link. The rule, and how it is told apart
# from weak symbols that are weak by nature:
#   - Inline functions, template instantiations, vtables, typeinfo and guard variables (ours and the
#     standard library's) are emitted weak in a COMDAT section group: every object that uses one
#     carries a copy and the linker keeps one. Those are fine.
#   - A weak definition outside any COMDAT group can only come from an explicit weak attribute
#     (or pragma). That is what this check refuses: in any object of the run-time library or of the
#     program itself, and so in the weak ('W'/'V') symbols that nm lists for the program.
# Usage: no_weak_symbols.sh PROGRAM OBJECT_OR_ARCHIVE...
set -euo pipefail
program=$1
shift

# Prints "object symbol" for each weak definition outside a COMDAT group.
explicit_weak() {
    readelf -W -g -s "$@" 2>/dev/null | awk '
        /^File: / { file = $2; split("", grouped); next }
        /^COMDAT group section/ { ingroup = 1; next }
        ingroup && match($0, /^ *\[ *[0-9]+\]/) {
            n = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", n); grouped[n + 0] = 1; next
        }
        ingroup && /^$/ { ingroup = 0; next }
        $1 ~ /^[0-9]+:$/ && NF >= 8 && $5 == "WEAK" && $7 != "UND" && !(($7 + 0) in grouped) { print file, $8 }
    '
}

ours=$(explicit_weak "$@" | sort -u)
program_weak=$(nm --defined-only "$program" | awk '$2 == "W" || $2 == "V" { print $3 }' | sort -u)
if [ -z "$program_weak" ]; then
    echo "no weak symbols at all in $program: the check cannot be trusted" >&2
    exit 1
fi

status=0
if [ -n "$ours" ]; then
    echo "Weak definitions from our sources (make each a strong definition; a stand-in goes in src/pending/):"
    echo "$ours" | c++filt
    status=1
fi
in_program=$(comm -12 <(echo "$ours" | awk 'NF { print $2 }' | sort -u) <(echo "$program_weak"))
if [ -n "$in_program" ]; then
    echo "Of those, linked into $program:"
    echo "$in_program" | c++filt
fi
[ $status -eq 0 ] && echo "$(echo "$program_weak" | wc -l) weak symbols in $program, all weak by nature (COMDAT)"
exit $status
