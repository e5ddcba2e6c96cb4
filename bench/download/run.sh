#!/bin/bash
# Throughput and limiter accuracy of the HTTP downloader against curl, both fetching from nginx on
# loopback in the same run. Run inside the loopback-only namespace:
#   scripts/netns-run bench/download/run.sh [BUILD_DIR]   (built with -DDRAVIK_BUILD_BENCH=ON)
set -eu
build=$(cd "${1:-build}" && pwd)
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

echo "== 1 GiB from nginx to disk (best of two runs each)"
cat "$work/root/big.bin" > /dev/null # the source in the page cache for both
best() { awk 'NR == 1 || $1 < w { w = $1; c = $2 } END { print w, c }'; }
read -r curl_wall curl_cpu < <(for _ in 1 2; do
    sync; measure curl -s -o "$work/out/curl.bin" "$url"; rm -f "$work/out/curl.bin"
done | best)
read -r ours_wall ours_cpu < <(for _ in 1 2; do
    sync; measure "$bench" "$url" "$work/out"; rm -f "$work/out/big.bin"
done | best)
awk -v cw="$curl_wall" -v cc="$curl_cpu" -v ow="$ours_wall" -v oc="$ours_cpu" 'BEGIN {
    printf "curl:   %.2f s, %.2f s CPU, %.0f MiB/s\n", cw, cc, 1024 / cw
    printf "dravik: %.2f s, %.2f s CPU, %.0f MiB/s\n", ow, oc, 1024 / ow
    printf "throughput ratio (dravik/curl): %.2f  (goal >= 0.9)\n", cw / ow
    printf "CPU ratio (dravik/curl): %.2f  (goal <= 1.5)\n", oc / cc
}'

echo "== limiter accuracy, 6 s each, rate after the first second"
for mib in 1 10 100; do
    kib=$((mib * 1024))
    "$bench" "$url" "$work/out" "$kib" 6
    rm -f "$work/out/"*
    curl -s --limit-rate "${mib}M" --max-time 6 -o "$work/out/curl.bin" "$url" &
    curl_pid=$!
    sleep 1
    at_one=$(stat -c %s "$work/out/curl.bin" 2>/dev/null || echo 0)
    wait "$curl_pid" || true
    at_end=$(stat -c %s "$work/out/curl.bin")
    awk -v a="$at_one" -v b="$at_end" -v k="$kib" \
        'BEGIN { printf "curl --limit-rate %d KiB/s: %.1f KiB/s after the first second\n", k, (b - a) / 1024 / 5 }'
    rm -f "$work/out/"*
done
