#!/usr/bin/env bash
# Draws the results of bench/run-benchmarks.sh with gnuplot: the median time
# of each action of the tool, of the peer tools and of the floor against the
# number of users, and the peak memory of each against the number of users,
# both on log-log scales.
#
#     bench/plot-results.sh [results-file [output-directory]]
#
# Defaults: bench/benchmark-results.txt and bench/; writes benchmark-time.png
# and benchmark-memory.png. Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
cd "$(dirname "$0")/.."

RESULTS=${1:-bench/benchmark-results.txt}
OUT=${2:-bench}
command -v gnuplot >/dev/null || { echo "gnuplot is missing (apt-get install gnuplot-nox)" >&2; exit 1; }
[ -r "$RESULTS" ] || { echo "no results file: $RESULTS" >&2; exit 1; }
mkdir -p "$OUT"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vyr-plot.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# One row per size: users, then one column per series (time in ms, memory in
# MiB); the floor's time is cat plus dd, its memory the larger of the two.
SERIES="create password role rename delete list htpasswd-add htpasswd-change htpasswd-delete htpasswd-verify mosquitto-add mosquitto-change mosquitto-delete"
awk -v series="$SERIES" -v time="$WORK/time.dat" -v memory="$WORK/memory.dat" '
    /^#/ { next }
    $2 == "bytes" { bytes[$1] = $3; next }
    { t[$1, $2] = $3 * 1000; m[$1, $2] = $4 / 1024; if (!($1 in seen)) { seen[$1] = 1; sizes[++n] = $1 } }
    END {
        k = split(series, name, " ")
        header = "users"
        for (i = 1; i <= k; ++i) header = header " " name[i]
        print header " floor" > time
        print header " floor file 1.5x-file" > memory
        # sizes in increasing order
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (sizes[j] + 0 < sizes[i] + 0) { x = sizes[i]; sizes[i] = sizes[j]; sizes[j] = x }
        for (i = 1; i <= n; ++i) {
            s = sizes[i]; lt = s; lm = s
            for (j = 1; j <= k; ++j) { lt = lt " " t[s, name[j]]; lm = lm " " m[s, name[j]] }
            fm = m[s, "floor-cat"] > m[s, "floor-dd"] ? m[s, "floor-cat"] : m[s, "floor-dd"]
            print lt " " (t[s, "floor-cat"] + t[s, "floor-dd"]) > time
            print lm " " fm " " bytes[s] / 1048576 " " 1.5 * bytes[s] / 1048576 > memory
        }
    }' "$RESULTS"

# Half and twice the smallest and largest sizes, so that no point sits on
# the frame.
XMIN=$(awk 'NR == 2 { print $1 / 2 }' "$WORK/time.dat")
XMAX=$(awk 'END { print $1 * 2 }' "$WORK/time.dat")
# The run's line, with its underscores kept from gnuplot's enhanced text.
TITLE=$(awk '/^# run:/ { sub(/^# run: */, ""); print; exit }' "$RESULTS" | sed 's/_/\\\\_/g')

plot() { # data-file output ylabel title extra-series
    gnuplot <<GNUPLOT
set terminal pngcairo size 1000,620 font "sans,10" background "white"
set output "$2"
set title "$4\n{/*0.8 $TITLE}"
set logscale xy
set format x "10^{%L}"
set xlabel "users"
set ylabel "$3"
set grid xtics ytics mxtics mytics lc rgb "#dddddd"
set key outside right top
set xrange [$XMIN:$XMAX]
# The tool's actions solid, the peers dashed, the floor black.
set style line 1 lc rgb "#1f77b4" lw 2 pt 7 ps 0.7
set style line 2 lc rgb "#ff7f0e" lw 2 pt 7 ps 0.7
set style line 3 lc rgb "#2ca02c" lw 2 pt 7 ps 0.7
set style line 4 lc rgb "#d62728" lw 2 pt 7 ps 0.7
set style line 5 lc rgb "#9467bd" lw 2 pt 7 ps 0.7
set style line 6 lc rgb "#8c564b" lw 2 pt 7 ps 0.7
set style line 7 lc rgb "#7f7f7f" lw 1.5 dt 2 pt 4 ps 0.6
set style line 8 lc rgb "#999999" lw 1.5 dt 2 pt 4 ps 0.6
set style line 9 lc rgb "#bbbbbb" lw 1.5 dt 2 pt 4 ps 0.6
set style line 10 lc rgb "#555555" lw 1.5 dt 3 pt 3 ps 0.6
set style line 11 lc rgb "#bcbd22" lw 1.5 dt 4 pt 6 ps 0.6
set style line 12 lc rgb "#dbdb8d" lw 1.5 dt 4 pt 6 ps 0.6
set style line 13 lc rgb "#17becf" lw 1.5 dt 4 pt 6 ps 0.6
set style line 14 lc rgb "#000000" lw 3 pt 5 ps 0.6
set style line 15 lc rgb "#000000" lw 1 dt 3 pt 0
set style line 16 lc rgb "#d62728" lw 1 dt 3 pt 0
array T[16] = ["-c create", "-p password", "-a role", "-r rename", "-d delete", "-l list", "htpasswd add", "htpasswd change", "htpasswd -D", "htpasswd -vb", "mosquitto add", "mosquitto change", "mosquitto -D", "floor (cat + dd)", "file size", "1.5 x file size"]
plot for [i=2:$5] "$1" using 1:i with linespoints ls (i-1) title T[i-1]
GNUPLOT
}
plot "$WORK/time.dat" "$OUT/benchmark-time.png" "median time (ms)" "Time of one run against the number of users" 15
plot "$WORK/memory.dat" "$OUT/benchmark-memory.png" "peak memory (MiB)" "Peak memory of one run against the number of users" 17
echo "wrote $OUT/benchmark-time.png and $OUT/benchmark-memory.png"
