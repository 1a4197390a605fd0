#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, ASan and UBSan) and runs every
# target for SECONDS (default 60) from its seeds in fuzz/seeds/<target>/, one
# after the other, then prints per target: executions, crashes (and leaks,
# time-outs and out-of-memory ends, each kept as an artifact), and the
# coverage it gained over its seeds. Corpora grow in build/fuzz/corpus/ and
# are kept between runs; findings land in build/fuzz/findings/<target>/.
#   scripts/fuzz.sh            every target for 60 s
#   scripts/fuzz.sh 300        every target for 5 minutes
#   scripts/fuzz.sh 60 fuzz_json fuzz_stored_files   only those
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
export KESTRANE_CONTAINER="$container"
export KESTRANE_ADS_BASE_URL="https://127.0.0.1:9"
export http_proxy="http://127.0.0.1:9" https_proxy="http://127.0.0.1:9" HTTP_PROXY="http://127.0.0.1:9" HTTPS_PROXY="http://127.0.0.1:9"
export no_proxy="" NO_PROXY=""
# Leaks are findings, except what the system libraries under the web engine keep for good.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0}"
summary=()
for target in "${targets[@]}"; do
  binary="build/fuzz/fuzz/$target"
  corpus="build/fuzz/corpus/$target"
  findings="build/fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  log="build/fuzz/findings/$target.log"
  echo "== $target: ${seconds}s"
  set +e
  xvfb-run -a -s "-screen 0 1280x1024x24" "$binary" "$corpus" "fuzz/seeds/$target" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$findings/" >"$log" 2>&1
  status=$?
  set -e
  # libFuzzer's own figures: the last status line gives coverage, the final stats the executions.
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  first=$(grep -m1 -oE '(INITED|INIT) cov: [0-9]+' "$log" | grep -oE '[0-9]+$' || true)
  last=$(grep -oE '^#[0-9]+.*cov: [0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+' | grep -oE '[0-9]+' || true)
  found=$(find "$findings" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  line=$(printf '%-30s executions %10s  findings %3s  coverage %6s -> %-6s  exit %s' "$target" "${runs:-?}" "$found" \
    "${first:-?}" "${last:-?}" "$status")
  echo "$line"
  summary+=("$line")
done
echo
echo "== summary (${seconds}s per target; findings in build/fuzz/findings/, logs beside them)"
printf '%s\n' "${summary[@]}"
