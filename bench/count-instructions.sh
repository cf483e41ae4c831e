#!/usr/bin/env bash
# Instructions and peak memory of each action of the tool, for comparing two
# builds on a machine whose wall-clock times are too noisy to tell them apart:
# the instruction count (valgrind's callgrind, whole process) does not depend
# on what else runs.
#
#     bench/count-instructions.sh TOOL [users...]     default: 1000 1000000
#
# For each size it generates the credentials file of run-benchmarks.sh and
# runs each action once under callgrind on a fresh copy, and once more under
# GNU time for its peak memory. Prints "users action instructions peak_kib".
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)
[ $# -ge 1 ] || { echo "usage: $0 TOOL [users...]" >&2; exit 2; }
TOOL=$(readlink -f "$1")
shift
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1000 1000000)
command -v valgrind >/dev/null || { echo "valgrind is missing (apt-get install valgrind)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time is missing (apt-get install time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vyr-count.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

for n in "${SIZES[@]}"; do
    awk -v n="$n" -f "$ROOT/bench/credentials.awk" > "$WORK/users.master"
    printf '[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\nOPTIONAL_ENCODING_SALT=\r\n' > "$WORK/server.ini"
    mid=$(printf 'user%07d' $((n / 2)))
    while read -r name args; do
        # shellcheck disable=SC2086
        set -- "$TOOL" "$WORK/server.ini" $args
        cp "$WORK/users.master" "$WORK/users.ini"
        valgrind --tool=callgrind --callgrind-out-file="$WORK/cg.out" "$@" >/dev/null 2>"$WORK/cg.err" || true
        instructions=$(awk '/^summary:/ { print $2 }' "$WORK/cg.out")
        cp "$WORK/users.master" "$WORK/users.ini"
        peak=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1)
        echo "$n $name $instructions $peak"
    done <<LIST
create -c newuser01 Secret123 operator
password -p $mid Secret123
role -a $mid guest
rename -r $mid renamed01
delete -d $mid
lock -L $mid
list -l
LIST
done
