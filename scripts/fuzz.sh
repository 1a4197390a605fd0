#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs every
# target for SECONDS (default 60) from its seeds in fuzz/seeds/<target>/, one
# after the other or several at a time, then prints per target: executions,
# executions per second, crashes (and leaks, time-outs and out-of-memory ends,
# each kept as an artifact), the coverage it gained over its seeds and its run
# time. Corpora grow in build/fuzz/corpus/ and are kept between runs; findings
# land in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh            every target for 60 s
#   scripts/fuzz.sh 300        every target for 5 minutes
#   scripts/fuzz.sh 60 fuzz_json fuzz_stored_files   only those
#   KESTRANE_FUZZ_PARALLEL=4 scripts/fuzz.sh 1800     four targets at a time
# Each target runs at the lowest priority (nice 19). KESTRANE_FUZZ_RUNS caps a
# target's executions, KESTRANE_FUZZ_RSS_MB its memory (default 4096 MB).
# Every load a target starts fails at once inside the process; as a second
# guard the proxies point at a closed loopback port, and so do the ad servers.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
missing=()
for p in clang lld xvfb xauth zlib1g-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
bash scripts/deps.sh
cmake --preset fuzz >/dev/null
jobs="${KESTRANE_FUZZ_BUILD_JOBS:-$(nproc)}"
targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(sed -n '/set(KESTRANE_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr ' ()' '\n\n\n' | grep '^fuzz_')
fi
cmake --build build/fuzz -j "$jobs" --target "${targets[@]}"

container="$(mktemp -d)"
trap 'rm -rf "$container"' EXIT
export KESTRANE_ADS_BASE_URL="https://127.0.0.1:9"
export http_proxy="http://127.0.0.1:9" https_proxy="http://127.0.0.1:9" HTTP_PROXY="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
export no_proxy="" NO_PROXY=""
# Leaks are findings, except what the system libraries under the web engine keep for good.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}"
# One target's run; its summary line goes to build/fuzz/findings/<target>.summary.
run_target() {
  local target="$1"
  local binary="build/fuzz/fuzz/$target"
  local corpus="build/fuzz/corpus/$target"
  local findings="build/fuzz/findings/$target"
  local log="build/fuzz/findings/$target.log"
  local extra=()
  mkdir -p "$corpus" "$findings"
  [ -n "${KESTRANE_FUZZ_RUNS:-}" ] && extra+=("-runs=$KESTRANE_FUZZ_RUNS")
  # Each target its own container: what one stores, no other reads.
  mkdir -p "$container/$target"
  echo "== $target: ${seconds}s"
  local started=$SECONDS status=0
  # Lowest priority: the fuzzers yield the processors to builds and tests.
  KESTRANE_CONTAINER="$container/$target" nice -n 19 xvfb-run -a -s "-screen 0 1280x1024x24" "$binary" "$corpus" "fuzz/seeds/$target" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss" -print_final_stats=1 \
    -artifact_prefix="$findings/" "${extra[@]}" >"$log" 2>&1 || status=$?
  local took=$((SECONDS - started))
  # libFuzzer's own figures: the last status line gives coverage, the final stats the executions.
  local runs first last found
  runs=$(grep -ao 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1 || true)
  first=$(grep -a -m1 -oE '(INITED|INIT) cov: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  last=$(grep -aoE '^#[0-9]+.*cov: [0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+' | grep -oE '[0-9]+' || true)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  local rate="?"
  [ -n "$runs" ] && ((took > 0)) && rate=$((runs / took))
  printf '%-30s executions %10s  per second %6s  findings %3s  coverage %6s -> %-6s  %5ss  exit %s\n' "$target" \
    "${runs:-?}" "$rate" "$found" "${first:-?}" "${last:-?}" "$took" "$status" | tee "build/fuzz/findings/$target.summary"
}

# KESTRANE_FUZZ_PARALLEL targets at a time (default 1), each started once a slot frees.
parallel="${KESTRANE_FUZZ_PARALLEL:-1}"
rss="${KESTRANE_FUZZ_RSS_MB:-4096}"
mkdir -p build/fuzz/findings
running=0
for target in "${targets[@]}"; do
  rm -f "build/fuzz/findings/$target.summary"
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
  # xvfb-run picks a free display number: start the next one once this one has its display.
  sleep 2
done
wait || true
echo
echo "== summary (${seconds}s per target; findings in build/fuzz/findings/, logs beside them)"
for target in "${targets[@]}"; do
  cat "build/fuzz/findings/$target.summary" 2>/dev/null || echo "$target: no summary (see build/fuzz/findings/$target.log)"
done
