#!/usr/bin/env bash
# Runs `kestrane` against a hostile reference ad server (adserver/scenarios/hostile-soak.json:
# request by request garbage, 500s, dropped connections, slow answers, 10 MB bodies, wrong
# content types, redirects to other schemes, endless chunked bodies, the hostile creatives (an
# image whose body never ends, fetch() and XMLHttpRequest of such a body, an image behind a
# redirect to one, a redirect whose own body never ends, one and five 64 MiB images, a flood of
# messages, 1.9 MB messages, a precache of a clip that never ends, 4 kB log messages 80 a second,
# window.print(), busy workers, a CPU burner, a history flood, 1,000 frames, a storm of top-frame
# navigations, a storm of MRAID resizes and expansions, fetches of an endless body that ask for
# HTML, a WebSocket whose messages never end, a 30 MiB clip precached on every ad, a storm of
# small fetches, a paced stream of them) and healthy answers, with a
# refresh rate of 1 s) for MINUTES, then for HEALTHY seconds against the same server turned
# healthy, and prints the figures: ad requests by kind of answer, the app's failures by
# reason, resident memory (peak, after warm-up, at the end of the hostile phase, every five
# minutes; "flat" unless it grew by more than 10 % from warm-up to the end of the hostile phase:
# a fall is no fault), impression pings received and still in the app's retry store against the ads the
# app showed, and whether the banner came back to live ads.
#   scripts/soak.sh                 30 minutes, then 60 s healthy (release build)
#   scripts/soak.sh 5 60 dev        5 minutes with the dev build (ASan: more memory)
# An app whose resident memory passes KESTRANE_SOAK_MEMORY_GUARD_MB (default 2048) is ended there,
# checked every second, so that a run that grows without bound cannot take the machine's memory.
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
guard_kb=$((${KESTRANE_SOAK_MEMORY_GUARD_MB:-2048} * 1024))
guarded=""
switched=0
switched_at=0
polled=$start
: >"$work/memory.txt"
# The server keeps its newest 10000 hits: take them every minute, the figures merge them.
fetch_hits() { curl -sk "$base/_kestrane/hits" >"$work/hits-$(date +%s%N).json" || true; }
while kill -0 "$app_pid" 2>/dev/null; do
  now=$(($(date +%s) - start))
  if [ -n "${program:-}" ] && [ -r "/proc/$program/status" ]; then
    echo "$now $(awk '/^VmRSS:/ {print $2}' "/proc/$program/status")" >>"$work/memory.txt"
  fi
  if ((switched == 0 && now >= hostile_seconds)); then
    switched_at=$(date +%s.%N)
    curl -sk -X POST -H 'Content-Type: application/json' -d '{"ad": {"hostile": false}}' "$base/_kestrane/scenario" >/dev/null
    echo "soak: the server answers healthily from ${now} s"
    switched=$now
  fi
  if (($(date +%s) - polled >= 60)); then
    fetch_hits
    polled=$(date +%s)
  fi
  for _ in 1 2 3 4 5; do
    sleep 1
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/${program:-0}/status" 2>/dev/null || true)
    if [ -n "$rss" ] && ((rss > guard_kb)) && [ -z "$guarded" ]; then
      guarded=$(($(date +%s) - start))
      echo "$guarded $rss" >>"$work/memory.txt"
      echo "soak: the app passed the memory guard ($((rss / 1024)) MB) at ${guarded} s and is ended"
      kill -9 "$program" 2>/dev/null || true
      break
    fi
  done
done
wait "$app_pid" || echo "soak: kestrane ended with status $?"
app_pid=""
fetch_hits
python3 - "$work" "$switched" "$switched_at" <<'PY'
import json, plistlib, glob, os, re, sys, collections, urllib.parse
work, switched, switched_at = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
# The server's order of turns ("hostile": true in adserver/lib/AdServer.cpp).
kinds = ["garbage", "error", "drop", "slow", "huge", "wrong_type", "other_scheme", "endless",
         "endless_image", "endless_fetch", "redirect_endless_image", "endless_redirect", "large_image",
         "large_images", "message_flood", "large_messages", "endless_precache", "message_stream", "print", "loop", "long_tasks",
         "long_tasks_1500ms", "heap_balloon", "first_task_balloon", "large_canvases", "busy_workers", "burner", "history_flood", "frame_flood", "navigation_storm",
         "resize_storm", "service_worker_loop", "shared_worker_loop", "cache_filler", "indexeddb_filler", "blob_filler",
         "html_accept_download", "websocket", "precache_every_ad",
         "request_storm", "paced_requests",
         "healthy"]
merged = {}
for path in sorted(glob.glob(os.path.join(work, "hits-*.json"))):
    try:
        hits = json.load(open(path))
    except ValueError:
        continue
    for h in hits.get("hits", hits) if isinstance(hits, dict) else hits:
        merged[(h.get("time"), h.get("method"), h.get("path"), h.get("query"))] = h
hits = sorted(merged.values(), key=lambda h: h.get("time", 0))
ads = [h for h in hits if h.get("path") == "/mads/zma"]
hostile = [h for h in ads if not switched_at or h["time"] < switched_at]
print(f"ad requests: {len(ads)} ({len(hostile)} while hostile, {len(ads) - len(hostile)} after)")
# The server answers its hostile requests with each kind in turn.
print("  answers while hostile, by kind: " +
      ", ".join(f"{k} {len(hostile) // len(kinds) + (1 if i < len(hostile) % len(kinds) else 0)}" for i, k in enumerate(kinds)))
print("  statuses (-1: dropped): " + ", ".join(f"{s} {n}" for s, n in sorted(collections.Counter(h.get("status") for h in ads).items(), key=str)))
others = collections.Counter(h.get("path") for h in hits if h.get("path") != "/mads/zma")
print("  other requests: " + ", ".join(f"{p} {n}" for p, n in others.most_common()))
app = open(os.path.join(work, "app.txt"), errors="replace").read()
failures = collections.Counter(re.sub(r"; retry in .*$", "", reason)
                               for reason in re.findall(r"failed \u2192 house ad \((.*)\)", app))
received = app.count(": received")
print(f"app: {received} banners received, {sum(failures.values())} failures")
for reason, count in failures.most_common():
    print(f"  {count:6d}  {reason}")
parts = app.split("\n[2] ")
print("back to live after the switch: " + ("yes" if len(parts) > 1 and ": received" in parts[1] else "NO"))
# Impressions: each ad the app showed pings its impression URL once; a ping the server did not
# receive must still wait in the retry store.
def request_id(query):
    return urllib.parse.parse_qs(query or "").get("request_id", [""])[0]
imps = [h for h in hits if h.get("path") == "/imp"]
imp_ids = {request_id(h.get("query")) for h in imps}
served = {request_id(h.get("query")) for h in ads if h.get("status") == 200}
stored = set()
for path in glob.glob(os.path.join(work, "container", "Library", "Preferences", "*.plist")):
    try:
        defaults = plistlib.load(open(path, "rb"))
    except Exception as error:
        print(f"retry store {os.path.basename(path)} unreadable: {error}")
        continue
    for group in defaults.get("/dovade/ads/retry_group_keys", []):
        for url in defaults.get(group, {}):
            if "/imp" in url:
                stored.add(request_id(urllib.parse.urlsplit(url).query))
print(f"impression pings: {len(imps)} received for {len(imp_ids)} ads, {len(stored)} still in the retry store; "
      f"{received} ads shown, {received - len(imp_ids | stored)} of them unaccounted for")
strays = imp_ids - served
if strays:
    print(f"  impression pings for ads the server never answered with 200: {len(strays)}")
memory = [tuple(map(int, line.split())) for line in open(os.path.join(work, "memory.txt")) if len(line.split()) == 2]
if memory:
    end = switched or memory[-1][0]
    warm = [kb for t, kb in memory if 120 <= t < 180] or [kb for t, kb in memory[:12]]
    baseline = sum(warm) / len(warm)
    hostile_memory = [kb for t, kb in memory if t >= 120 and t <= end] or [memory[-1][1]]
    late = hostile_memory[-12:]
    final = sum(late) / len(late)
    peak = max(kb for t, kb in memory)
    growth = (final - baseline) * 100 / baseline
    print(f"resident memory: peak {peak / 1024:.0f} MB, after warm-up (2-3 min) {baseline / 1024:.0f} MB, "
          f"end of the hostile phase {final / 1024:.0f} MB ({growth:+.1f} %), highest after warm-up "
          f"{max(hostile_memory) / 1024:.0f} MB, at exit {memory[-1][1] / 1024:.0f} MB: "
          + ("flat (grew by no more than 10 %)" if growth <= 10 else "NOT flat (grew by more than 10 %)"))
    # The course: the first sample of every fifth minute.
    course = {}
    for t, kb in memory:
        course.setdefault(t // 300 * 5, kb)
    print("  by minute: " + ", ".join(f"{minute}: {kb / 1024:.0f} MB" for minute, kb in sorted(course.items())))
PY
tail -5 "$work/app.txt"
