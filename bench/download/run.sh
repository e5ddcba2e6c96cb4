#!/bin/bash
# Throughput and limiter accuracy of the HTTP downloader against curl, both fetching from nginx on
# loopback in the same run, in turns. Run inside the loopback-only namespace:
#   scripts/netns-run bench/download/run.sh [BUILD_DIR [ROUNDS]]   (built with -DDRAVIK_BUILD_BENCH=ON)
# Each program's whole process is timed from outside (wall, and CPU as user + system time); each
# figure is the median of ROUNDS (default 5) rounds in which curl and the downloader take turns.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/goal.sh"
build=$(cd "${1:-build}" && pwd)
rounds=${2:-5}
bench="$build/bin/bench_download"
[ -x "$bench" ] || { echo "build with -DDRAVIK_BUILD_BENCH=ON first" >&2; exit 2; }
work=$(mktemp -d)
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/temp" "$work/out"
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/root/big.bin"
port=$((20000 + RANDOM % 30000))
cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    default_type application/octet-stream;
    sendfile on;
    server { listen 127.0.0.1:$port; root $work/root; }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
url="http://127.0.0.1:$port/big.bin"

# Wall time and CPU seconds (user + system) of a command.
measure() {
    local TIMEFORMAT="%R %U %S" times
    times=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    echo "$times" | awk '{print $1, $2 + $3}'
}
# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "== 1 GiB from nginx to disk, $rounds rounds, curl and the downloader in turns"
cat "$work/root/big.bin" > /dev/null # the source in the page cache for both
: > "$work/curl.times"
: > "$work/ours.times"
for _ in $(seq "$rounds"); do
    sync; measure curl -s -o "$work/out/curl.bin" "$url" >> "$work/curl.times"
    rm -f "$work/out/curl.bin"
    sync; measure "$bench" "$url" "$work/out" >> "$work/ours.times"
    rm -f "$work/out/big.bin"
done
curl_wall=$(cut -d' ' -f1 "$work/curl.times" | median)
curl_cpu=$(cut -d' ' -f2 "$work/curl.times" | median)
ours_wall=$(cut -d' ' -f1 "$work/ours.times" | median)
ours_cpu=$(cut -d' ' -f2 "$work/ours.times" | median)
awk -v cw="$curl_wall" -v cc="$curl_cpu" -v ow="$ours_wall" -v oc="$ours_cpu" 'BEGIN {
    printf "curl:   %.2f s, %.2f s CPU, %.0f MiB/s\n", cw, cc, 1024 / cw
    printf "dravik: %.2f s, %.2f s CPU, %.0f MiB/s\n", ow, oc, 1024 / ow
}'
throughput=$(awk -v c="$curl_wall" -v o="$ours_wall" 'BEGIN { printf "%.2f", c / o }')
cpu=$(awk -v c="$curl_cpu" -v o="$ours_cpu" 'BEGIN { printf "%.2f", o / c }')
print_goal "throughput ratio (dravik/curl): $throughput" "$throughput" ">=" 0.9
print_goal "CPU ratio (dravik/curl): $cpu" "$cpu" "<=" 1.5

echo "== limiter accuracy, 6 s each: the downloader's rate after the first second, curl's over the run"
for mib in 1 10 100; do
    kib=$((mib * 1024))
    rate=$("$bench" "$url" "$work/out" "$kib" 6 | awk '/after the first second/ { print $(NF - 5) }')
    rm -f "$work/out/"*
    share=$(awk -v r="${rate:-0}" -v k="$kib" 'BEGIN { printf "%.2f", r / k }')
    print_goal "dravik at $kib KiB/s: ${rate:-no} KiB/s, ${share}x the limit" "$share" within \
        0.85-1.05 x "the band the limiter's tests hold it to"
    # curl limits its average since the start and takes a burst first (a whole socket buffer on
    # loopback), so its rate after the first second says nothing: its own average over the run.
    curl_rate=$(curl -s --limit-rate "${mib}M" --max-time 6 -o "$work/out/curl.bin" \
        -w '%{speed_download}' "$url" || true)
    awk -v r="${curl_rate:-0}" -v k="$kib" \
        'BEGIN { printf "curl --limit-rate %d KiB/s: %.1f KiB/s over the whole run, %.2fx\n", k, r / 1024, r / 1024 / k }'
    rm -f "$work/out/"*
done
