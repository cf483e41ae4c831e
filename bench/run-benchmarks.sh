#!/usr/bin/env bash
# Whole-process benchmark: times every action of the tool on credentials files
# of many sizes, next to the account-file tools users already know and next to
# the disk's floor (reading the file and writing it back with fsync).
#
#     bench/run-benchmarks.sh [users...]     default: 1000 10000 100000 1000000
#
# For each size it generates a credentials file and password files of the same
# number of users for htpasswd and mosquitto_passwd, times each command on a
# fresh copy of its file with hyperfine, measures its peak memory with GNU
# time, and prints a table of medians, peak memory and ratios. The tool is
# built with `cmake --workflow --preset bench` unless VYR_TOOL names a binary.
# Missing tools are installed from Debian's packages when run as root.
#
# The measurements (benchmark-results.txt) and their pictures (drawn by
# bench/plot-results.sh) go to VYR_BENCH_OUT: by default bench/ itself for a
# run of the default sizes, so that bench/README.md shows the last full run,
# and build/bench-results/ for a run of other sizes.
set -euo pipefail

cd "$(dirname "$0")/.."
ROOT=$(pwd)

SIZES=("$@")
OUT=${VYR_BENCH_OUT:-}
if [ ${#SIZES[@]} -eq 0 ]; then
    SIZES=(1000 10000 100000 1000000)
    OUT=${OUT:-$ROOT/bench}
fi
OUT=${OUT:-$ROOT/build/bench-results}
for n in "${SIZES[@]}"; do
    [[ "$n" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [users...]" >&2; exit 2; }
done

# --- tools -----------------------------------------------------------------
missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v htpasswd >/dev/null || missing+=(apache2-utils)
command -v mosquitto_passwd >/dev/null || missing+=(mosquitto)
command -v gnuplot >/dev/null || missing+=(gnuplot-nox)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing: ${missing[*]}; install them (apt-get install -y ${missing[*]}) or run as root" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi

TOOL=${VYR_TOOL:-}
if [ -z "$TOOL" ]; then
    cmake --workflow --preset bench >/dev/null
    TOOL=$ROOT/build/bench/tool/VyrOpcUaAuth
fi
TOOL=$(readlink -f "$TOOL")

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vyr-bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# --- data --------------------------------------------------------------------
# Users user0000000, user0000001, ... in equal blocks of ADMIN, OPERATOR and
# GUEST (bench/credentials.awk).
make_credentials() { # users file
    awk -v n="$1" -f "$ROOT/bench/credentials.awk" > "$2"
}

# htpasswd's MD5 lines: name:$apr1$<8 salt>$<22 hash>.
make_htpasswd() { # users file
    awk -v n="$1" 'BEGIN {
        a = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"; srand(2)
        for (v = 0; v < 64; ++v) { s = ""; for (k = 0; k < 31; ++k) s = s substr(a, 1 + int(rand() * 64), 1); val[v] = substr(s, 1, 8) "$" substr(s, 9) }
        for (u = 0; u < n; ++u) printf "user%07d:$apr1$%s\n", u, val[u % 64]
    }' > "$2"
}

# mosquitto_passwd's PBKDF2 lines: name:$7$101$<16 salt>$<88 hash>.
make_mosquitto() { # users file
    awk -v n="$1" 'BEGIN {
        a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"; srand(3)
        for (v = 0; v < 64; ++v) { s = ""; for (k = 0; k < 102; ++k) s = s substr(a, 1 + int(rand() * 64), 1); val[v] = substr(s, 1, 16) "$" substr(s, 17) "==" }
        for (u = 0; u < n; ++u) printf "user%07d:$7$101$%s\n", u, val[u % 64]
    }' > "$2"
}

# --- measuring -----------------------------------------------------------------
RESULTS=$WORK/results.txt # size name median_s peak_kib, and size "bytes" file_bytes
{
    echo "# run: $(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm), load average $(cut -d' ' -f1-3 /proc/loadavg) at the start"
} > "$RESULTS"

runs_for() { # users
    if [ "$1" -le 10000 ]; then echo 30; else echo 10; fi
}

# measure size name prepare-script command...
# A command whose exit status is no failure (htpasswd -vb of a wrong
# password) is named in IGNORE_STATUS=1.
measure() {
    local size=$1 name=$2 prepare=$3
    shift 3
    local csv=$WORK/$name.csv
    local ignore=()
    [ "${IGNORE_STATUS:-0}" = 1 ] && ignore=(-i)
    hyperfine -N --style none "${ignore[@]}" --warmup 1 --runs "$(runs_for "$size")" --prepare "sh $prepare" \
        --export-csv "$csv" "$(printf '%q ' "$@")" >/dev/null
    local median
    median=$(awk -F, 'NR == 2 { print $4 }' "$csv")
    sh "$prepare"
    local peak
    peak=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1) || [ "${IGNORE_STATUS:-0}" = 1 ]
    echo "$size $name $median $peak" >> "$RESULTS"
}

for n in "${SIZES[@]}"; do
    d=$WORK/$n
    mkdir -p "$d"
    make_credentials "$n" "$d/users.master"
    make_htpasswd "$n" "$d/htpasswd.master"
    make_mosquitto "$n" "$d/mosquitto.master"
    printf '[APPLICATION]\r\nUSE_RELATIVE_PATH=YES\r\n[AUTH]\r\nCREDENTIALS_INI_PATH=users.ini\r\nOPTIONAL_ENCODING_SALT=\r\n' > "$d/server.ini"
    bytes=$(stat -c %s "$d/users.master")
    echo "== $n users: credentials file $bytes bytes" >&2

    # A user in the middle of the file, and names that do not exist yet.
    mid=$(printf 'user%07d' $((n / 2)))
    fresh_users=$d/fresh-users.sh fresh_ht=$d/fresh-htpasswd.sh fresh_mq=$d/fresh-mosquitto.sh fresh_dd=$d/fresh-dd.sh
    # Each fresh copy is flushed before the command runs: a command that
    # flushes its own file would otherwise also wait for the copy just made,
    # which a file at rest does not ask of it.
    echo "cp '$d/users.master' '$d/users.ini' && sync" > "$fresh_users"
    echo "cp '$d/htpasswd.master' '$d/htpasswd' && sync" > "$fresh_ht"
    echo "cp '$d/mosquitto.master' '$d/mosquitto' && chmod 600 '$d/mosquitto' && sync" > "$fresh_mq"
    echo "rm -f '$d/floor.out' && sync" > "$fresh_dd"

    measure "$n" create "$fresh_users" "$TOOL" "$d/server.ini" -c newuser01 Secret123 operator
    measure "$n" password "$fresh_users" "$TOOL" "$d/server.ini" -p "$mid" Secret123
    measure "$n" role "$fresh_users" "$TOOL" "$d/server.ini" -a "$mid" guest
    measure "$n" rename "$fresh_users" "$TOOL" "$d/server.ini" -r "$mid" renamed01
    measure "$n" delete "$fresh_users" "$TOOL" "$d/server.ini" -d "$mid"
    measure "$n" lock "$fresh_users" "$TOOL" "$d/server.ini" -L "$mid"
    measure "$n" list "$fresh_users" "$TOOL" "$d/server.ini" -l
    measure "$n" htpasswd-add "$fresh_ht" htpasswd -b "$d/htpasswd" newuser01 Secret123
    measure "$n" htpasswd-change "$fresh_ht" htpasswd -b "$d/htpasswd" "$mid" Secret123
    measure "$n" htpasswd-delete "$fresh_ht" htpasswd -D "$d/htpasswd" "$mid"
    # A scan to the last user: the check of a password that does not match.
    IGNORE_STATUS=1 measure "$n" htpasswd-verify "$fresh_ht" htpasswd -vb "$d/htpasswd" "$(printf 'user%07d' $((n - 1)))" Wrong123
    measure "$n" mosquitto-add "$fresh_mq" mosquitto_passwd -b "$d/mosquitto" newuser01 Secret123
    measure "$n" mosquitto-change "$fresh_mq" mosquitto_passwd -b "$d/mosquitto" "$mid" Secret123
    measure "$n" mosquitto-delete "$fresh_mq" mosquitto_passwd -D "$d/mosquitto" "$mid"
    measure "$n" floor-cat "$fresh_users" cat "$d/users.ini"
    measure "$n" floor-dd "$fresh_dd" dd if="$d/users.master" of="$d/floor.out" bs=64K conv=fsync status=none
    echo "$n bytes $bytes" >> "$RESULTS"
    rm -f "$d"/*.master "$d"/users.ini "$d"/htpasswd "$d"/mosquitto "$d"/floor.out
done

echo "# load average $(cut -d' ' -f1-3 /proc/loadavg) at the end" >> "$RESULTS"
mkdir -p "$OUT"
cp "$RESULTS" "$OUT/benchmark-results.txt"
bench/plot-results.sh "$OUT/benchmark-results.txt" "$OUT" >&2

# --- report ------------------------------------------------------------------
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(uname -sm); medians of hyperfine runs, peak memory from GNU time"
grep '^# load' "$RESULTS" | sed 's/^# //'
awk -v sizes="${SIZES[*]}" '
    /^#/ { next }
    $2 == "bytes" { bytes[$1] = $3; next }
    { t[$1, $2] = $3 * 1000; m[$1, $2] = $4 / 1024 }
    END {
        n = split(sizes, size, " ")
        split("create password role rename delete lock list", act, " ")
        split("htpasswd-add htpasswd-change htpasswd-delete htpasswd-verify mosquitto-add mosquitto-change mosquitto-delete floor-cat floor-dd", peer, " ")
        fail = 0
        for (i = 1; i <= n; ++i) {
            s = size[i]; floor = t[s, "floor-cat"] + t[s, "floor-dd"]
            prev = (i > 1 && size[i - 1] * 10 == s) ? size[i - 1] : ""
            printf "\n%d users, credentials file %.2f MB (floor: cat + dd = %.2f ms)\n\n", s, bytes[s] / 1e6, floor
            printf "| command | median ms | peak MiB | /htpasswd add | /mosquitto add | /floor | peak/file | x vs %s users |\n", prev == "" ? "previous" : prev
            printf "|---|---:|---:|---:|---:|---:|---:|---:|\n"
            for (a = 1; a <= 7; ++a) {
                c = act[a]; ratio = m[s, c] * 1048576 / bytes[s]
                growth = prev == "" ? "" : sprintf("%.1f", t[s, c] / t[prev, c])
                printf "| -%s %s | %.2f | %.1f | %.2f | %.2f | %.2f | %.1f | %s |\n", substr("cpardLl", a, 1), c, t[s, c], m[s, c],
                       t[s, c] / t[s, "htpasswd-add"], t[s, c] / t[s, "mosquitto-add"], t[s, c] / floor, ratio, growth
                # The changes of one user measured against the disk and the
                # peers: -c, -p, -a, -r, -d and -L, each made in one pass. The
                # listing against a scan.
                quick = c == "create" || c == "password" || c == "role" || c == "rename" || c == "delete" || c == "lock"
                if (s == 1000 && t[s, c] > t[s, "htpasswd-add"]) { misses = misses sprintf("MISSED: %s slower than htpasswd add at 1000 users\n", c) }
                if (s == 1000000 && quick && t[s, c] > 0.5 * t[s, "mosquitto-add"]) { misses = misses sprintf("MISSED: %s above 0.5 x mosquitto add\n", c) }
                if (s == 1000000 && quick && t[s, c] > 3 * floor) { misses = misses sprintf("MISSED: %s above 3 x the floor\n", c) }
                if (s == 1000000 && quick && ratio > 1.5) { misses = misses sprintf("MISSED: %s peak memory above 1.5 x the file size\n", c) }
                if (s == 1000000 && !quick && c != "list" && ratio > 4) { misses = misses sprintf("MISSED: %s peak memory above 4 x the file size\n", c) }
                if (s == 1000000 && c == "list" && t[s, c] > t[s, "htpasswd-verify"]) { misses = misses sprintf("MISSED: list slower than htpasswd -vb of the last user\n") }
                if (s == 1000000 && c == "list" && t[s, c] > 10 * t[s, "floor-cat"]) { misses = misses sprintf("MISSED: list above 10 x cat\n") }
                if (s == 1000000 && prev != "" && t[s, c] > 12 * t[prev, c]) { misses = misses sprintf("MISSED: %s above 12 x the 100000-user time\n", c) }
            }
            for (p = 1; p <= 9; ++p) {
                c = peer[p]
                growth = prev == "" ? "" : sprintf("%.1f", t[s, c] / t[prev, c])
                printf "| %s | %.2f | %.1f | | | | | %s |\n", c, t[s, c], m[s, c], growth
            }
            if (misses != "") { fail = 1; printf "\n%s", misses; misses = "" }
        }
        printf "\n%s\n", fail ? "Some targets were missed (see MISSED lines)." : "Every target checked at these sizes was met."
    }' "$RESULTS"
