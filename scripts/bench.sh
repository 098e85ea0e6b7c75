#!/usr/bin/env bash
# Benchmarks the component installation against the common tools, on the real
# Claude Code package (fetched once into a cache folder outside the repository):
#   - the product's extractor (native build) against `tar -xzf`, taking
#     package/claude.exe out of the package, alternating runs; the median of
#     its times over the median of tar's, and its peak resident memory;
#   - the product's download (the Windows build, under Wine) against curl,
#     fetching the same 256 MiB file from one local plain-http server; curl's
#     median time over ours, so above 1 means faster than curl. A bare read
#     loop over the same WinHTTP client is timed too, as the ceiling that the
#     system's HTTP stack itself sets, and ours is given against it as well:
#     the bare loop and ours run in pairs, back to back and in alternating
#     order, at least 5 pairs (15 unless BENCH_DOWNLOAD_RUNS says otherwise),
#     and the figure is the median of the pairs' ratios. Each pair shares the
#     moment's load; a shared machine's speed drifts by a tenth or more from
#     one minute to the next, which a ratio of the two medians would take in
#     whenever the drift falls unevenly on their middle runs. The same loop
#     writing each buffer to a file on the same disk through the program's
#     file writer ("WinHTTP writing the file") runs in the same rounds: what
#     a download cannot do without, so the figure against it is the one to
#     judge the download by. Each round runs the three in a rotating order.
#     The server runs on one CPU and the clients on another, every run
#     starts after the outputs of the others are deleted and the disk synced,
#     and the machine's free page reporting is made as coarse as it goes.
# The figures are printed last, in this order:
#   download throughput ratio vs WinHTTP writing the file: F
#   download throughput ratio vs WinHTTP alone: W
#   download throughput ratio vs curl: D
#   extract time ratio vs tar: R
#   extract peak RSS MB: M
#   welcome time ratio vs minimal dialog: Q
# The last is the program's time from its start to its welcome question on the
# screen over that of minimal_dialog, a program that shows the same question
# and does nothing else, both started and watched by welcome_bench in
# alternating order (BENCH_WELCOME_RUNS rounds, 15 unless given, five at
# least); the median of the rounds' ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib/deps.sh"
. "$root/scripts/lib/wine.sh"
. "$root/scripts/lib/claude-package.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" curl

extract_runs=${BENCH_EXTRACT_RUNS:-5}
download_runs=${BENCH_DOWNLOAD_RUNS:-15}
# Fewer runs than this make a median that one busy moment can move.
[ "$download_runs" -ge 5 ] || download_runs=5
welcome_runs=${BENCH_WELCOME_RUNS:-15}
[ "$welcome_runs" -ge 5 ] || welcome_runs=5

tarball=$(claude_package_fetch)
native="$root/build/bench-native"
windows="$root/build/bench-windows"
cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" --target tgz_extract -j"$(nproc)" >/dev/null
cmake -S "$root" -B "$windows" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$windows" --target download_bench kestrune welcome_bench minimal_dialog -j"$(nproc)" >/dev/null

mkdir -p "$root/build"
work=$(mktemp -d "$root/build/bench.XXXXXX")
server_pid=""
reporting=/sys/module/page_reporting/parameters/page_reporting_order
saved_order=""
cleanup() {
  [ -n "$saved_order" ] && echo "$saved_order" >"$reporting" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" >/dev/null 2>&1 || true
  wine_session_stop
  rm -rf "$work"
}
trap cleanup EXIT

now_ns() { date +%s%N; }
# The middle value of the numbers given, one per argument.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

# --- Extraction ---------------------------------------------------------------
mkdir -p "$work/ours" "$work/tar"
ours_times=()
tar_times=()
peak_kb=0
# One untimed run of each first, so both start with the package in the page cache.
"$native/tests/tgz_extract" "$tarball" package/claude.exe "$work/ours/claude.exe" 2>/dev/null
tar -xzf "$tarball" -C "$work/tar" package/claude.exe
for i in $(seq 1 "$extract_runs"); do
  rm -f "$work/ours/claude.exe"
  start=$(now_ns)
  "$native/tests/tgz_extract" "$tarball" package/claude.exe "$work/ours/claude.exe" 2>"$work/rss"
  ours_times+=($(($(now_ns) - start)))
  kb=$(sed -n 's/^peak_rss_kb //p' "$work/rss")
  [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb

  rm -rf "$work/tar/package"
  start=$(now_ns)
  tar -xzf "$tarball" -C "$work/tar" package/claude.exe
  tar_times+=($(($(now_ns) - start)))
done
cmp "$work/ours/claude.exe" "$work/tar/package/claude.exe"
extract_ratio=$(ratio "$(median "${ours_times[@]}")" "$(median "${tar_times[@]}")")
peak_mb=$(awk -v k="$peak_kb" 'BEGIN { printf "%.1f\n", k / 1024 }')
echo "extraction: ours $(median "${ours_times[@]}") ns, tar $(median "${tar_times[@]}") ns (medians of $extract_runs)"
rm -rf "$work/ours" "$work/tar"

# --- Download -----------------------------------------------------------------
# Nothing between the clients and the local server.
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
mkdir -p "$work/www"
head -c 268435456 /dev/urandom >"$work/www/big.bin"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# A virtual machine may hand memory that is freed back to its host (free
# page reporting, here in 2 MiB blocks); the run that next takes that memory
# waits for the host to supply every page again, and the same 1024 writes of
# 256 KiB take 400 ms instead of 60. The 256 MiB outputs deleted between runs
# are such memory, and which client meets it is chance. The coarsest
# reporting the kernel allows (4 MiB blocks) makes that rare; the setting is
# put back at the end.
if [ -w "$reporting" ]; then
  saved_order=$(cat "$reporting")
  echo 10 >"$reporting" 2>/dev/null || saved_order=""
fi
# The server on one CPU and every client (Wine's processes, its X server,
# curl) on another: left to the scheduler, the many thread hand-offs of a
# download under Wine land across CPUs or not by chance, which moves a
# single run's time by a factor of three on a small machine and drowns the
# few per cent the figures are about. Each client is treated alike.
read -r -a cpus < <(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')
server_cpu=()
if [ "${#cpus[@]}" -ge 2 ]; then
  server_cpu=(taskset -c "${cpus[0]}")
  taskset -cp "${cpus[1]}" $$ >/dev/null
fi
"${server_cpu[@]}" python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/www" >/dev/null 2>&1 &
server_pid=$!
url="http://127.0.0.1:$port/big.bin"
for _ in $(seq 1 100); do
  curl -s -o /dev/null --noproxy '*' -r 0-0 "$url" && break
  sleep 0.1
done

wine_session_start
bench_exe="$windows/tests/win32/download_bench.exe"
wine_dest="Z:$(tr '/' '\\' <<<"$work/wine.bin")"
bare_dest="Z:$(tr '/' '\\' <<<"$work/bare.bin")"
big_size=$(stat -c %s "$work/www/big.bin")
# One run of download_bench with the arguments given: prints its seconds.
time_bench() {
  local out
  out=$(wine "$bench_exe" "$@" </dev/null 2>"$work/wine.err") || {
    cat "$work/wine.err" >&2
    return 1
  }
  sed -n 's/^seconds //p' <<<"$out" | tr -d '\r'
}
# One untimed run of each first, on a small file: Wine starts its desktop
# process with the first window of a session, which the program on Windows
# never pays for.
head -c 1048576 "$work/www/big.bin" >"$work/www/small.bin"
t=$(time_bench "${url%big.bin}small.bin" "$wine_dest" 1048576)
t=$(time_bench --bare "${url%big.bin}small.bin")
t=$(time_bench --bare "${url%big.bin}small.bin" "$bare_dest")
curl_times=()
wine_times=()
bare_times=()
file_times=()
# Every run starts from the same disk: no earlier output, and nothing of it
# left for the kernel to write back in the middle of another run.
settle() { rm -f "$work/wine.bin" "$work/wine.bin.part" "$work/bare.bin" "$work/curl.bin"; sync; }
# Each download is checked against the served file, outside its timing.
run_ours() { settle; t=$(time_bench "$url" "$wine_dest" "$big_size"); wine_times+=("$t"); cmp "$work/wine.bin" "$work/www/big.bin"; }
run_bare() { settle; t=$(time_bench --bare "$url"); bare_times+=("$t"); }
run_file() { settle; t=$(time_bench --bare "$url" "$bare_dest"); file_times+=("$t"); cmp "$work/bare.bin" "$work/www/big.bin"; }
run_curl() { settle; curl_times+=($(curl -s --noproxy '*' -o "$work/curl.bin" -w '%{time_total}' "$url")); cmp "$work/curl.bin" "$work/www/big.bin"; }
for i in $(seq 1 "$download_runs"); do
  run_curl
  # Which goes first rotates too.
  case $((i % 3)) in
    1) run_bare; run_file; run_ours ;;
    2) run_ours; run_bare; run_file ;;
    0) run_file; run_ours; run_bare ;;
  esac
done
echo "download runs: ours ${wine_times[*]} s; WinHTTP alone ${bare_times[*]} s;" \
  "WinHTTP writing the file ${file_times[*]} s"
pair_ratios=()
file_ratios=()
for i in "${!wine_times[@]}"; do
  pair_ratios+=("$(ratio "${bare_times[$i]}" "${wine_times[$i]}")")
  file_ratios+=("$(ratio "${file_times[$i]}" "${wine_times[$i]}")")
done
echo "download pairs, WinHTTP alone over ours: ${pair_ratios[*]}"
echo "download pairs, WinHTTP writing the file over ours: ${file_ratios[*]}"
download_ratio=$(ratio "$(median "${curl_times[@]}")" "$(median "${wine_times[@]}")")
echo "download of 256 MiB: ours $(median "${wine_times[@]}") s, curl $(median "${curl_times[@]}") s," \
  "WinHTTP alone (no file, no window) $(median "${bare_times[@]}") s," \
  "WinHTTP writing the file $(median "${file_times[@]}") s (medians of $download_runs)"


# --- The welcome question ----------------------------------------------------
# Cancelled at once, the program leaves only its log in the session's
# temporary folder, so every run starts alike.
welcome_exe="$windows/tests/win32/welcome_bench.exe"
program_times=()
minimal_times=()
time_welcome() {
  local out
  out=$(wine "$welcome_exe" "$@" </dev/null 2>"$work/wine.err") || {
    cat "$work/wine.err" >&2
    return 1
  }
  sed -n 's/^seconds //p' <<<"$out" | tr -d '\r'
}
program="Z:$(tr '/' '\\' <<<"${BENCH_PROGRAM:-$windows/kestrune.exe}")"
minimal="Z:$(tr '/' '\\' <<<"$windows/tests/win32/minimal_dialog.exe")"
run_program() { t=$(time_welcome "$program"); program_times+=("$t"); }
run_minimal() { t=$(time_welcome "$minimal"); minimal_times+=("$t"); }
# One untimed run of each, so that both find their files in the page cache.
t=$(time_welcome "$program")
t=$(time_welcome "$minimal")
for i in $(seq 1 "$welcome_runs"); do
  if [ $((i % 2)) -eq 1 ]; then run_program; run_minimal; else run_minimal; run_program; fi
done
welcome_ratios=()
for i in "${!program_times[@]}"; do
  welcome_ratios+=("$(ratio "${program_times[$i]}" "${minimal_times[$i]}")")
done
echo "welcome runs: ours ${program_times[*]} s; minimal dialog ${minimal_times[*]} s"
echo "welcome pairs, ours over the minimal dialog: ${welcome_ratios[*]}"
echo "welcome question: ours $(median "${program_times[@]}") s, minimal dialog" \
  "$(median "${minimal_times[@]}") s (medians of $welcome_runs)"

echo "download throughput ratio vs WinHTTP writing the file: $(median "${file_ratios[@]}")"

echo "download throughput ratio vs WinHTTP alone: $(median "${pair_ratios[@]}")"
echo "download throughput ratio vs curl: $download_ratio"
echo "extract time ratio vs tar: $extract_ratio"
echo "extract peak RSS MB: $peak_mb"
echo "welcome time ratio vs minimal dialog: $(median "${welcome_ratios[@]}")"
