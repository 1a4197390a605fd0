#!/usr/bin/env bash
# Runs `kestrane` against a hostile reference ad server (adserver/scenarios/hostile-soak.json:
# request by request garbage, 500s, dropped connections, slow answers, 10 MB bodies, wrong
# content types, redirects to other schemes, endless chunked bodies and healthy answers, with a
# refresh rate of 1 s) for MINUTES, then for HEALTHY seconds against the same server turned
# healthy, and prints the figures: ad requests by kind of answer, the app's failures by
# reason, resident memory (peak, after warm-up, final), impression pings served, received and
# still in the app's retry store, and whether the banner came back to live ads.
#   scripts/soak.sh                 30 minutes, then 60 s healthy (release build)
#   scripts/soak.sh 5 60 dev        5 minutes with the dev build (ASan: more memory)
# Both programs stay on the loopback interface.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes="${1:-30}"
healthy="${2:-60}"
preset="${3:-release}"
bash scripts/deps.sh
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j "${KESTRANE_SOAK_BUILD_JOBS:-$(nproc)}" --target kestrane kestrane-adserver
work="$(mktemp -d)"
server_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"build/$preset/adserver/kestrane-adserver" --scenario adserver/scenarios/hostile-soak.json --quiet >"$work/server.txt" &
server_pid=$!
for _ in $(seq 100); do grep -q '^certificate:' "$work/server.txt" 2>/dev/null && break; sleep 0.1; done
base=$(sed -n 's/^base URL: //p' "$work/server.txt")
cert=$(sed -n 's/^certificate: //p' "$work/server.txt")
[ -n "$base" ] || { echo "soak: the ad server did not start" >&2; exit 1; }

hostile_seconds=$((minutes * 60))
printf 'wait %s\nwait %s\n' "$hostile_seconds" "$healthy" >"$work/steps.txt"
mkdir -p "$work/container"
xvfb-run -a -s "-screen 0 1280x1024x24" "build/$preset/app/Kestrane.app/kestrane" --container "$work/container" \
  --ad-server "$base" --trust-cert "$cert" --script "$work/steps.txt" >"$work/app.txt" 2>"$work/app-errors.txt" &
app_pid=$!
# xvfb-run starts the program as its child: follow the program itself.
program=""
for _ in $(seq 300); do
  program=$(pgrep -P "$app_pid" -x kestrane || true)
  [ -n "$program" ] && break
  sleep 0.1
done
echo "soak: ad server $base, app pid ${program:-?}, ${minutes} min hostile then ${healthy} s healthy"

start=$(date +%s)
switched=0
: >"$work/memory.txt"
while kill -0 "$app_pid" 2>/dev/null; do
  now=$(($(date +%s) - start))
  if [ -n "${program:-}" ] && [ -r "/proc/$program/status" ]; then
    echo "$now $(awk '/^VmRSS:/ {print $2}' "/proc/$program/status")" >>"$work/memory.txt"
  fi
  if ((switched == 0 && now >= hostile_seconds)); then
    curl -sk -X POST -H 'Content-Type: application/json' -d '{"ad": {"hostile": false}}' "$base/_kestrane/scenario" >/dev/null
    echo "soak: the server answers healthily from ${now} s"
    switched=$now
  fi
  sleep 5
done
wait "$app_pid" || echo "soak: kestrane ended with status $?"
app_pid=""
curl -sk "$base/_kestrane/hits" >"$work/hits.json"
python3 - "$work" "$switched" <<'PY'
import json, plistlib, glob, os, re, sys, collections
work, switched = sys.argv[1], int(sys.argv[2])
kinds = ["garbage", "error", "drop", "slow", "huge", "wrong_type", "other_scheme", "endless", "healthy"]
hits = json.load(open(os.path.join(work, "hits.json")))
hits = hits.get("hits", hits) if isinstance(hits, dict) else hits
ads = [h for h in hits if h.get("path") == "/mads/zma"]
switch = min((h["time"] for h in hits if h.get("path") == "/_kestrane/scenario"), default=None)
hostile = [h for h in ads if switch is None or h["time"] < switch]
print(f"ad requests: {len(ads)} ({len(hostile)} while hostile, {len(ads) - len(hostile)} after)")
print("  answers while hostile, by kind (in turn): " +
      ", ".join(f"{k} {len(hostile) // len(kinds) + (1 if i < len(hostile) % len(kinds) else 0)}" for i, k in enumerate(kinds)))
print("  statuses: " + ", ".join(f"{s} {n}" for s, n in sorted(collections.Counter(h.get("status") for h in ads).items(), key=str)))
imps = [h for h in hits if h.get("path") == "/imp"]
print(f"impression pings received: {len(imps)}")
app = open(os.path.join(work, "app.txt"), errors="replace").read()
failures = collections.Counter(re.findall(r"failed \u2192 house ad \((.*)\)", app))
received = app.count(": received")
print(f"app: {received} banners received, {sum(failures.values())} failures")
for reason, count in failures.most_common():
    print(f"  {count:6d}  {reason}")
parts = app.split("\n[2] ")
print("back to live after the switch: " + ("yes" if len(parts) > 1 and ": received" in parts[1] else "NO"))
stored = 0
for path in glob.glob(os.path.join(work, "container", "Library", "Preferences", "*.plist")):
    defaults = plistlib.load(open(path, "rb"))
    for group in defaults.get("/dovade/ads/retry_group_keys", []):
        entries = defaults.get(group, {})
        stored += sum(1 for url in entries if "/imp" in url)
print(f"impression pings still in the retry store: {stored}")
memory = [tuple(map(int, line.split())) for line in open(os.path.join(work, "memory.txt")) if len(line.split()) == 2]
if memory:
    warm = [kb for t, kb in memory if t >= 120] or [kb for t, kb in memory]
    print(f"resident memory: peak {max(kb for t, kb in memory) / 1024:.0f} MB, after warm-up (2 min) "
          f"{warm[0] / 1024:.0f} MB, final {memory[-1][1] / 1024:.0f} MB, growth after warm-up "
          f"{(memory[-1][1] - warm[0]) * 100 / warm[0]:+.1f} %")
PY
tail -5 "$work/app.txt"
