#!/usr/bin/env bash
# Fails when the vantle program holds a weak symbol of our own.
#
# A stand-in for a subsystem that is not built yet is a strong definition in src/pending/, so that
# defining the real function elsewhere breaks the link until the stand-in is deleted; a weak
# definition or a weak reference would let a stand-in silently win or lose the link (or a call land
# on address 0). The rule, and how it is told apart from weak symbols that are weak by nature:
#   - Inline functions, template instantiations, vtables, typeinfo and guard variables (ours and the
#     standard library's) are emitted weak in a COMDAT section group: every object that uses one
#     carries a copy and the linker keeps one. Those are fine.
#   - A weak definition outside any COMDAT group can only come from an explicit weak attribute
#     (or pragma). Refused in any object of the run-time library or of the program itself.
#   - A weak reference (an undefined symbol bound weak) can only come from a weak declaration. The
#     toolchain makes some itself (the C++ run-time's __cxa_pure_virtual, the thread library's
#     hooks): those name entities the implementation reserves (a C name starting with "__" or "_"
#     and a capital, a C++ entity in std, __gnu_cxx or __cxxabiv1, or one whose own name is
#     reserved). A weak reference to any other name is one of ours, and refused.
#   - An explicit weak attribute on a function defined inside a class (or on any inline function)
#     still lands in a COMDAT group, where nothing in the object tells it from an ordinary inline
#     function. So the sources are read too: an explicit weak attribute, weakref or "#pragma weak"
#     anywhere in them is refused.
# Usage: no_weak_symbols.sh [--sources DIR]... PROGRAM OBJECT_OR_ARCHIVE...
#   Without --sources the run-time's own sources (src/ beside tests/) are read.
set -euo pipefail
sources=()
while [ $# -gt 0 ] && [ "$1" = "--sources" ]; do
    sources+=("$2")
    shift 2
done
[ ${#sources[@]} -eq 0 ] && sources=("$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src")
program=${1:-}
[ -n "$program" ] && shift
# readelf passes over a file it cannot open with a message of its own (hidden below), and a missing
# archive would pass the check unread.
if [ -z "$program" ] || [ $# -eq 0 ]; then
    echo "usage: no_weak_symbols.sh [--sources DIR]... PROGRAM OBJECT_OR_ARCHIVE..." >&2
    exit 1
fi
for file in "$program" "$@"; do
    if [ ! -f "$file" ] || [ ! -r "$file" ]; then
        echo "cannot read $file" >&2
        exit 1
    fi
done

# Prints "D object symbol" for each weak definition outside a COMDAT group and "U object symbol" for
# each weak reference, from one reading of the symbol tables (the archive of a sanitizer build is large).
weak_symbols() {
    readelf -W -g -s "$@" 2>/dev/null | awk -v only="$1" '
        BEGIN { file = only }
        /^File: / { file = $2; split("", grouped); next }
        /^COMDAT group section/ { ingroup = 1; next }
        ingroup && match($0, /^ *\[ *[0-9]+\]/) {
            n = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", n); grouped[n + 0] = 1; next
        }
        ingroup && /^$/ { ingroup = 0; next }
        $1 ~ /^[0-9]+:$/ && NF >= 8 && $5 == "WEAK" && $7 == "UND" { print "U", file, $8; next }
        $1 ~ /^[0-9]+:$/ && NF >= 8 && $5 == "WEAK" && !(($7 + 0) in grouped) { print "D", file, $8 }
    '
}

# Whether a symbol names an entity the implementation reserves, given the symbol and its demangled
# form (the same text for a plain C name).
reserved() {
    local symbol=$1 name=$2
    case "$symbol" in
    _Z*)
        name=${name%%(*}           # drop the parameter list
        name=${name#"const "}
        case "$name" in
        std::* | __gnu_cxx::* | __cxxabiv1::* | "typeinfo for std::"* | "vtable for std::"* | "typeinfo for __cxxabiv1::"*) return 0 ;;
        esac
        name=${name##*::}          # the entity's own name
        ;;
    *) name=$symbol ;;
    esac
    name=${name%%@*}               # symbol version
    [[ "$name" == __* || "$name" =~ ^_[A-Z] ]]
}

# Prints "file:line: text" for each explicit weak attribute, weakref or weak pragma in the sources.
weak_in_sources() {
    local dir
    for dir in "${sources[@]}"; do
        [ -d "$dir" ] || continue
        grep -rnE --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' --include='*.mm' --include='*.m' \
            -e '__attribute__[[:space:]]*\(\((.*[^[:alnum:]_])?(__)?weak(ref)?(__)?([^[:alnum:]_].*)?\)\)' \
            -e '\[\[[^]]*(gnu|__gnu__)::(__)?weak(ref)?(__)?' \
            -e '^[[:space:]]*#[[:space:]]*pragma[[:space:]]+weak' \
            "$dir" || true
    done
}

status=0

found=$(weak_symbols "$@" | sort -u)
ours=$(echo "$found" | sed -n 's/^D //p')
if [ -n "$ours" ]; then
    echo "Weak definitions from our sources (make each a strong definition; a stand-in goes in src/pending/):"
    echo "$ours" | c++filt
    status=1
fi

# The references' names are demangled by one c++filt, a line for a line.
mapfile -t reference_lines < <(echo "$found" | sed -n 's/^U //p')
references=""
if [ ${#reference_lines[@]} -gt 0 ]; then
    mapfile -t demangled < <(printf '%s\n' "${reference_lines[@]}" | awk '{ print $2 }' | c++filt)
    for i in "${!reference_lines[@]}"; do
        symbol=${reference_lines[i]#* }
        reserved "$symbol" "${demangled[i]}" || references+="${reference_lines[i]}"$'\n'
    done
fi
if [ -n "$references" ]; then
    echo "Weak references from our sources (declare the function normally; a stand-in goes in src/pending/):"
    printf '%s' "$references" | c++filt
    status=1
fi

attributes=$(weak_in_sources)
if [ -n "$attributes" ]; then
    echo "Explicit weak attributes in our sources (an inline or in-class one hides in a COMDAT group):"
    echo "$attributes"
    status=1
fi

program_weak=$(nm --defined-only "$program" | awk '$2 == "W" || $2 == "V" { print $3 }' | sort -u)
if [ -z "$program_weak" ]; then
    echo "no weak symbols at all in $program: the check cannot be trusted" >&2
    exit 1
fi
in_program=$(comm -12 <(echo "$ours" | awk 'NF { print $2 }' | sort -u) <(echo "$program_weak"))
if [ -n "$in_program" ]; then
    echo "Of those, linked into $program:"
    echo "$in_program" | c++filt
fi
[ $status -eq 0 ] && echo "$(echo "$program_weak" | wc -l) weak symbols in $program, all weak by nature (COMDAT)"
exit $status
