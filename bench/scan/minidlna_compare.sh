#!/usr/bin/env bash
# Times minidlna's full scan (-R) of a tree made by bench_scan, to put beside bench_scan's own
# full rebuild. minidlna is not a dependency of the project: install the Debian package by hand
# (apt-get install minidlna) on a machine used for benchmarking only.
#
#   bench/scan/minidlna_compare.sh TREE [RUNS]
#
# Wall time runs from the start of minidlnad to the log line that ends the scan; CPU time is
# minidlnad's own plus its scanner child's, read from /proc once the child has been reaped.
set -euo pipefail
tree=$(realpath "$1")
runs=${2:-2}
command -v minidlnad >/dev/null || { echo "minidlnad not installed" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ticks=$(getconf CLK_TCK)
for run in $(seq "$runs"); do
  rm -rf "$work"/db "$work"/log
  mkdir -p "$work"/db "$work"/log
  cat >"$work/conf" <<CONF
media_dir=A,$tree
db_dir=$work/db
log_dir=$work/log
port=$((28000 + RANDOM % 1000))
network_interface=lo
inotify=no
friendly_name=norvo-bench
log_level=general,artwork,database,inotify,metadata,http,ssdp,tivo=error,scanner=warn
CONF
  start=$(date +%s.%N)
  minidlnad -f "$work/conf" -R -S -P "$work/pid" >"$work/out" 2>&1 &
  pid=$!
  until grep -q "finished (" "$work/log/minidlna.log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then cat "$work/out" >&2; exit 1; fi
    sleep 0.02
  done
  end=$(date +%s.%N)
  # The scanner child is reaped by minidlnad; its time then counts among minidlnad's children.
  for _ in $(seq 600); do
    pgrep -P "$pid" >/dev/null || break
    sleep 0.1
  done
  read -r ut st cut cst < <(awk '{print $14, $15, $16, $17}' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" || true
  files=$(sed -n 's/.*finished (\([0-9]*\) files).*/\1/p' "$work/log/minidlna.log")
  awk -v s="$start" -v e="$end" -v c="$((ut + st + cut + cst))" -v t="$ticks" -v f="$files" \
    -v r="$run" 'BEGIN { printf "minidlna full scan %d: %d files, wall %.3f s, cpu %.3f s, %.0f files/s\n", r, f, e - s, c / t, f / (e - s) }'
done
