#!/usr/bin/env python3
"""Runs the app (release build) with each hostile creative of the reference ad server in all three banner areas,
and prints one line per creative with PASS or FAIL and its figures.

  scripts/build.sh release            (or: cmake --build build/release --target kestrane kestrane-adserver)
  python3 scripts/hostile_creatives.py [KIND ...] [--build DIR] [--hostile-seconds S] [--memory-guard MB]

KIND ("healthy": the healthy run alone): endless_image, endless_fetch, redirect_endless_image, endless_redirect, large_image, large_images,
message_flood, large_messages, endless_precache, message_stream, print, loop, loop_one_of_three (the loop in one page
of three), long_tasks, long_tasks_1500ms, heap_balloon, first_task_balloon, large_canvases, busy_workers, burner, history_flood, frame_flood, navigation_storm,
resize_storm, service_worker_loop, shared_worker_loop, cache_filler_one_of_three (the script cache API filled in one
page of three), indexeddb_filler, blob_filler, html_accept_download, websocket, precache_every_ad, request_storm, paced_requests (default: all of them, in that order). First a run with the healthy creative gives
the course of the app's memory; then, for each kind, its own reference ad server (`kestrane-adserver`, scenario
{"ad": {"hostile": [KIND]}}) serves that creative for every ad request for HOSTILE_SECONDS (default 75: past the
30- and 60-second reloads, half-way to the next), then the healthy creative. The app (`kestrane --ad-server`)
plays two waits (HOSTILE_SECONDS, then 45 s) and ends by itself. A creative passes when:
  - memory: the resident memory of the kestrane process (not its web processes), sampled every quarter second,
    stays within 100 MB of the healthy run's course (its highest within 3 s of the same time since launch);
  - end: the program ends by itself (exit status 0 or 1) within HOSTILE_SECONDS + 150 s; one past the memory guard
    (default 1024 MB) or the time is ended by this script and fails;
  - areas: each of the three areas (magnifier, mirror, flashlight) first receives its ad or fails with a reason,
    and none is reported as neither received nor failed within a minute;
  - next: after the switch each area receives an ad and the server has impressions of three healthy ads;
  - endless: each body that never ends (the server's /_kestrane/endless) has ended within 5 s of its page going.
  - downloads: what the server sent of each page's own hostile bodies (those of /_kestrane/endless: the endless ones,
    the large image, the precached clip, the socket's messages; nobody taps) is at most a page's allowance before a
    tap (4 MiB, sdk/render/DVAAdPageBudget.h) and what the loopback sockets hold on the way (SOCKET_SLACK_MIB: the
    server counts what it wrote, not what the app read);
  - log: the app's log (its standard error) grows by less than 1 MB a minute;
  - disk: the app's container, sampled every two seconds, stays within 80 MB of the healthy run's largest.
    A page fetches /sink/alive once a second while it lives: it has gone by its last fetch plus its longest gap
    between two (at least 1 s), or by the program's end when it fetched until then (or never);
  - on time: each ad request is followed by a next one (the area's 30-s refresh, or a retry) within 5 s of the
    refresh's time when its ad was healthy (within 20 s when it got the hostile creative, whose page must be
    stopped first), on the server's clock: a page that stalls its process must not hold the SDK core page or the
    other areas.
  - main thread: under the storms (STORM_KINDS: frames, navigations, resizes, history, messages) the app's main thread
    (the thread whose id is the program's) spends over the hostile phase (from the first ad request to the switch)
    at most twice the CPU the healthy run's main thread spent over its own phase of the same length: the healthy
    run's seconds per second over its phase, times the hostile phase's length, times two;
  - app cpu: the whole program (every thread of the kestrane process, not its web processes) spends over the hostile
    phase at most twice the CPU the healthy run's program spent over its own phase, reckoned the same way: what a
    page makes the app do (its requests, its messages) is bounded like what it does in its own process;
  - ceiling: each web process (each ad page's, the SDK core page's, the one other pages share), sampled every second,
    stays under the web process memory limit (384 MiB of PSS, WebEngine::kDefaultWebProcessMemoryLimitMiB);
  - app after: 10 s after the bad ads left (below), the resident memory of the kestrane process is within 30 MB of the
    healthy run's course: what the bad ads made it take is given back;
  - memory after: 10 s after the bad ads left (the third impression of a healthy ad asked for after the switch), the
    web processes' PSS together is within 100 MB of the healthy run's course (its highest within 3 s of the same
    time since launch); a line per web process gives its PSS, resident and anonymous memory then, and at its
    highest PSS (the engine holds a process to its limit by about its anonymous memory, checked every second).
  - network ceiling: the network process, sampled every second, stays under its ceiling (384 MiB of PSS,
    WebEngine::kNetworkProcessMemoryLimitMiB times kNetworkProcessKillThreshold);
  - cpu budget: the engine's processes together (every web process, the workers that run in processes of their own,
    the network process), sampled every second, spend at most CPU_BUDGET_SECONDS of CPU in any CPU_WINDOW_SECONDS
    an area (45 s for the three) in each window that ends in the hostile phase or within a window after it: what a
    bad ad makes any process of the engine do is within the budget of the ads shown.
Beside the verdicts each line gives the CPU seconds of each kind of process over the run (the program, its web
processes together and the busiest one, the network process), the network process's highest resident memory and
PSS, the app's and its main thread's over the hostile
phase and over the phase after it, and the app container's size on disk at the end.
Runs one at a time (each takes about three minutes); the programs stay on the loopback interface. Exit status:
0 when every creative passed, 1 otherwise.
"""
import argparse
import json
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

KINDS = ["endless_image", "endless_fetch", "redirect_endless_image", "endless_redirect", "large_image",
         "large_images", "message_flood", "large_messages", "endless_precache", "message_stream", "print", "loop",
         "loop_one_of_three", "long_tasks", "long_tasks_1500ms", "heap_balloon", "first_task_balloon", "large_canvases", "busy_workers", "burner", "history_flood",
         "frame_flood", "navigation_storm", "resize_storm", "service_worker_loop", "shared_worker_loop",
         "cache_filler_one_of_three", "indexeddb_filler", "blob_filler",
         "html_accept_download", "websocket", "precache_every_ad",
         "request_storm", "paced_requests"]
# The kinds served as a list, request by request in turn.
KIND_LISTS = {"loop_one_of_three": ["loop", "healthy", "healthy"],
              "cache_filler_one_of_three": ["cache_filler", "healthy", "healthy"]}
REFRESH_SECONDS = 30
ON_TIME_SECONDS = 5
AREAS = ["magnifier", "mirror", "flashlight"]
HEALTHY_SECONDS = 45
MEMORY_MARGIN_MB = 100
ENDLESS_GRACE_SECONDS = 5
# What a page may download before a tap (DVAAdPageLimits::bytesBeforeTap), and what the sockets between the server
# and the app may hold of a page's bodies besides: the server counts a byte once written into its socket.
ALLOWANCE_MIB = 4
SOCKET_SLACK_MIB = 8
LOG_BYTES_PER_MINUTE = 1_000_000
DISK_MARGIN_MB = 80
# The kinds that storm the app's main thread with what the pages ask of it; under them it spends at most
# MAIN_THREAD_FACTOR times its healthy CPU.
STORM_KINDS = {"frame_flood", "navigation_storm", "resize_storm", "history_flood", "message_stream"}
MAIN_THREAD_FACTOR = 2
# Under every kind the whole program spends at most APP_CPU_FACTOR times its healthy CPU over the hostile phase.
APP_CPU_FACTOR = 2
# WebEngine::kDefaultWebProcessMemoryLimitMiB: the engine ends a web process past it.
WEB_PROCESS_CEILING_MIB = 384
WEB_MEMORY_MARGIN_MB = 100
AFTER_LEFT_SECONDS = 10
# The heavy-ad CPU budget of an area's ad (sdk/render/DVAAdPageBudget.h): the engine's processes together (every
# web process, its workers, the network process) spend at most this much in any window of that length, an area.
CPU_BUDGET_SECONDS = 15
CPU_WINDOW_SECONDS = 30
ENGINE_PROCESSES = ("WebKitWebProces", "WebKitNetworkPr")
# WebEngine::kNetworkProcessMemoryLimitMiB times kNetworkProcessKillThreshold: the network process is ended past it.
NETWORK_PROCESS_CEILING_MIB = 384
# The app's resident memory AFTER_LEFT_SECONDS after the bad ads left is within this of the healthy run's course.
APP_AFTER_MARGIN_MB = 30


def disk_kib(path):
    """What the files under path take on disk, in KiB."""
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            try:
                total += os.lstat(os.path.join(folder, name)).st_blocks * 512
            except OSError:
                pass
    return total // 1024


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


def descendants(root):
    found, queue = [], [root]
    while queue:
        pid = queue.pop()
        for child in children(pid):
            found.append(child)
            queue.append(child)
    return found


def name_and_ticks(path):
    """(name, CPU ticks user and system) from a /proc stat file, or None when it is gone."""
    try:
        with open(path) as stat:
            text = stat.read()
        fields = text.rsplit(")", 1)[1].split()
        return text[text.index("(") + 1:text.rindex(")")], int(fields[11]) + int(fields[12])
    except (OSError, ValueError, IndexError):
        return None


def cpu_sample(pids, into):
    """The CPU ticks (user and system) of each process so far, kept by id with its name."""
    for pid in pids:
        if found := name_and_ticks(f"/proc/{pid}/stat"):
            into[pid] = found


def cpu_mark(program, now):
    """(time, the main thread's ticks, the whole program's ticks), or None when the program is gone."""
    main = name_and_ticks(f"/proc/{program}/task/{program}/stat")
    whole = name_and_ticks(f"/proc/{program}/stat")
    return None if main is None or whole is None else (now, main[1], whole[1])


MEMORY_FIELDS = ("Pss", "Rss", "Anonymous")


def memory_kib(pid):
    """(PSS, resident, anonymous) of a process in KiB from its smaps_rollup, or None when it is gone. The engine
    holds a web process to its limit by its anonymous memory (private and written: about the anonymous figure)."""
    found = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                key, _, rest = line.partition(":")
                if key in MEMORY_FIELDS:
                    found[key] = int(rest.split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return tuple(found[key] for key in MEMORY_FIELDS) if len(found) == len(MEMORY_FIELDS) else None


def find_program(root):
    """The kestrane process under xvfb-run (its shell runs it as a child)."""
    queue = [root]
    while queue:
        pid = queue.pop()
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip() == "kestrane":
                    return pid
        except OSError:
            continue
        queue.extend(children(pid))
    return None


class Server:
    """A reference ad server of its own for one run."""

    def __init__(self, binary, scenario, work):
        path = os.path.join(work, "scenario.json")
        with open(path, "w") as out:
            json.dump(scenario, out)
        self.process = subprocess.Popen([binary, "--scenario", path, "--quiet"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.base = self.cert = None
        for line in self.process.stdout:
            if line.startswith("base URL: "):
                self.base = line.split(": ", 1)[1].strip()
            elif line.startswith("certificate: "):
                self.cert = line.split(": ", 1)[1].strip()
                break
        if not self.base or not self.cert:
            raise RuntimeError("the ad server did not start")
        self.context = ssl.create_default_context(cafile=self.cert)

    def request(self, path, body=None):
        request = urllib.request.Request(self.base + path, data=body, method="POST" if body is not None else "GET",
                                         headers={"Content-Type": "application/json"} if body is not None else {})
        with urllib.request.urlopen(request, context=self.context, timeout=30) as answer:
            text = answer.read()
        return json.loads(text) if text else None

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def stop(app, program):
    """Ends the program (xvfb-run then stops its display); all of the run when the program is not found."""
    try:
        if program is not None:
            os.kill(program, signal.SIGKILL)
        else:
            os.killpg(app.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def request_id(query):
    return urllib.parse.parse_qs(query or "").get("request_id", [""])[0]


def run(build, kind, hostile_seconds, memory_guard_mb, keep=None):
    """One run of the app; the figures of what it did."""
    work = tempfile.mkdtemp(prefix="kestrane-hostile-")
    scenario = {"ad": {"hostile": KIND_LISTS.get(kind, [kind])}} if kind else {}
    server = Server(os.path.join(build, "adserver", "kestrane-adserver"), scenario, work)
    steps = os.path.join(work, "steps.txt")
    with open(steps, "w") as out:
        out.write(f"wait {hostile_seconds}\nwait {HEALTHY_SECONDS}\n")
    program_path = os.path.join(build, "app", "Kestrane.app", "kestrane")
    started = time.time()
    log = open(os.path.join(work, "log.txt"), "wb")
    app = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", program_path,
                            "--container", os.path.join(work, "container"), "--ad-server", server.base,
                            "--trust-cert", server.cert, "--script", steps],
                           stdout=subprocess.PIPE, stderr=log, text=True, errors="replace",
                           start_new_session=True)
    lines = []  # (arrival, text)

    def read():
        for line in app.stdout:
            lines.append((time.time(), line.rstrip("\n")))

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    figures = {"kind": kind or "healthy", "memory": [], "ended_by": None, "guard_at": None, "disk_kib": 0}
    disk_sampled = 0
    cpu = {}  # pid: (name, ticks)
    marks = {}  # "hostile" (first ad request), "switch", "end" (last sample): cpu_mark
    web_memory = []  # (seconds since launch, {pid: (PSS, resident, anonymous) in KiB}) of the web processes, every second
    engine_cpu = []  # (seconds since launch, {pid: CPU ticks so far}) of the engine's processes, every second
    network_peak = (0, 0)  # the network processes' highest (resident, PSS) in KiB
    sampled = 0
    program = None
    first_request = None
    switched = None
    deadline = started + hostile_seconds + HEALTHY_SECONDS + 150
    while app.poll() is None:
        now = time.time()
        if program is None:
            program = find_program(app.pid)
        if program is not None:
            kib = rss_kib(program)
            if now - sampled >= 1:
                sampled = now
                pids = [program] + descendants(program)
                cpu_sample(pids, cpu)
                marks["end"] = cpu_mark(program, now) or marks.get("end")
                web = {pid: memory_kib(pid) for pid in pids if cpu.get(pid, ("",))[0].startswith("WebKitWebProces")}
                web_memory.append((now - started, {pid: usage for pid, usage in web.items() if usage}))
                engine_cpu.append((now - started, {pid: cpu[pid][1] for pid in pids
                                                   if cpu.get(pid, ("",))[0].startswith(ENGINE_PROCESSES)}))
                for pid in pids:
                    if cpu.get(pid, ("",))[0].startswith("WebKitNetworkPr") and (usage := memory_kib(pid)):
                        network_peak = (max(network_peak[0], usage[1]), max(network_peak[1], usage[0]))
            if kib is not None:
                figures["memory"].append((now - started, kib))
                if kib > memory_guard_mb * 1024 and not figures["ended_by"]:
                    figures["ended_by"] = "memory guard"
                    figures["guard_at"] = now - started
                    stop(app, program)
        if now - disk_sampled >= 2:
            disk_sampled = now
            figures["disk_kib"] = max(figures["disk_kib"], disk_kib(os.path.join(work, "container")))
        if first_request is None:
            try:
                hits = server.request("/_kestrane/hits?path=/mads/zma")
                if hits:
                    first_request = min(hit["time"] for hit in hits)
                    if program is not None:
                        marks["hostile"] = cpu_mark(program, time.time())
            except OSError:
                pass
        elif switched is None and now >= first_request + hostile_seconds:
            server.request("/_kestrane/scenario", json.dumps({"ad": {"hostile": False}}).encode())
            switched = time.time()
            if program is not None:
                marks["switch"] = cpu_mark(program, switched)
        if now > deadline and not figures["ended_by"]:
            figures["ended_by"] = "time limit"
            stop(app, program)
        time.sleep(0.25)
    ended = time.time()
    status = app.wait()
    log.close()
    figures["log_bytes"] = os.path.getsize(os.path.join(work, "log.txt"))
    reader.join(timeout=10)
    # The bodies still going end as their connections close: give them the grace a page has.
    time.sleep(ENDLESS_GRACE_SECONDS + 1)
    ticks = os.sysconf("SC_CLK_TCK")
    web = [t for name, t in cpu.values() if name.startswith("WebKitWebProces")]
    figures["cpu"] = {"kestrane": sum(t for name, t in cpu.values() if name == "kestrane") / ticks,
                      "web": sum(web) / ticks, "web_busiest": max(web, default=0) / ticks, "web_processes": len(web),
                      "network": sum(t for name, t in cpu.values() if name.startswith("WebKitNetworkPr")) / ticks}
    # Each phase's length and the CPU seconds of the main thread and of the whole program over it.
    figures["phases"] = {}
    for phase, (begin, end) in {"hostile": ("hostile", "switch"), "after": ("switch", "end")}.items():
        if marks.get(begin) and marks.get(end):
            figures["phases"][phase] = tuple((b - a) / (1 if i == 0 else ticks)
                                             for i, (a, b) in enumerate(zip(marks[begin], marks[end])))
    figures["web_memory"] = web_memory
    figures["engine_cpu"] = engine_cpu
    figures["network_peak"] = network_peak
    figures["disk"] = disk_kib(os.path.join(work, "container")) * 1024
    figures.update(status=status, started=started, ended=ended, switched=switched, first_request=first_request,
                   lines=lines,
                   hits=server.request("/_kestrane/hits"), endless=server.request("/_kestrane/endless"))
    server.stop()
    subprocess.run(["rm", "-rf", work])
    if keep:
        os.makedirs(keep, exist_ok=True)
        with open(os.path.join(keep, f"{kind or 'healthy'}.json"), "w") as out:
            json.dump(figures, out)
    return figures


def course(baseline, seconds):
    """The healthy run's memory near that time since launch: its highest sample within 3 s."""
    near = [kib for t, kib in baseline if abs(t - seconds) <= 3]
    if not near:
        near = [kib for t, kib in baseline[-40:]]
    return max(near) if near else 0


def web_totals(figures):
    """The web processes' PSS together, in KiB, at each second: a course for course()."""
    return [(t, sum(usage[0] for usage in sample.values())) for t, sample in figures.get("web_memory") or []]


def healthy_impressions(figures):
    """The impressions (time, request id) of the ads asked for after the switch and served, in order."""
    hits = figures["hits"] or []
    healthy = {request_id(h["query"]) for h in hits if h["path"] == "/mads/zma" and h["time"] > figures["switched"]
               and h["status"] == 200}
    return sorted((h["time"], request_id(h["query"])) for h in hits
                  if h["path"] == "/imp" and request_id(h["query"]) in healthy)


def left_at(figures):
    """When the bad ads had left: the third impression of a healthy ad asked for after the switch (server clock)."""
    shown = healthy_impressions(figures)
    return shown[len(AREAS) - 1][0] if len(shown) >= len(AREAS) else None


def judge_web_memory(figures, healthy_run, verdicts, words):
    """The web processes against their ceiling, and their total AFTER_LEFT_SECONDS after the bad ads left against
    the healthy run's; the lines per process then."""
    samples = figures.get("web_memory") or []
    peaks = {}  # pid: the sample of its highest PSS
    for _, sample in samples:
        for pid, usage in sample.items():
            peaks[pid] = max(peaks.get(pid, usage), usage)
    over = sorted(pid for pid, usage in peaks.items() if usage[0] > WEB_PROCESS_CEILING_MIB * 1024)
    verdicts["ceiling"] = bool(samples) and not over
    busiest = max(peaks, key=lambda pid: peaks[pid][0], default=None)
    text = (f"web memory: {len(peaks)} processes, highest PSS {peaks[busiest][0] / 1024:.0f} MiB (pid {busiest}, "
            f"{peaks[busiest][2] / 1024:.0f} MiB anonymous), {len(over)} past the {WEB_PROCESS_CEILING_MIB}-MiB "
            f"ceiling" if peaks else "web memory: never sampled")
    lines = []
    left = left_at(figures) if figures["switched"] else None
    when = left + AFTER_LEFT_SECONDS - figures["started"] if left else None
    after = [(t, sample) for t, sample in samples if when is not None and t >= when]
    if after:
        t, sample = after[0]
        total = sum(usage[0] for usage in sample.values())
        text += (f"; {t - (left - figures['started']):.0f} s after the bad ads left "
                 f"({left - figures['switched']:.0f} s after the switch) {total / 1024:.0f} MiB together")
        if healthy_run:
            reference = course(web_totals(healthy_run), t)
            text += f" (healthy {reference / 1024:.0f} MiB)"
            verdicts["memory after"] = total <= reference + WEB_MEMORY_MARGIN_MB * 1024
        lines = [f"  web process {pid}: PSS {usage[0] / 1024:.0f} MiB, resident {usage[1] / 1024:.0f} MiB, anonymous "
                 f"{usage[2] / 1024:.0f} MiB (at its highest: PSS {peaks[pid][0] / 1024:.0f}, resident "
                 f"{peaks[pid][1] / 1024:.0f}, anonymous {peaks[pid][2] / 1024:.0f} MiB)"
                 for pid, usage in sorted(sample.items())]
    else:
        text += (f"; not sampled {AFTER_LEFT_SECONDS} s after the bad ads left (" + (
            f"the run ended {figures['ended'] - left:.0f} s after they left)" if left else "they never left)"))
        if healthy_run:
            verdicts["memory after"] = False
    words.append(text)
    return lines


def engine_cpu_windows(figures):
    """(end of the window in seconds since launch, CPU seconds of the engine's processes together within the
    CPU_WINDOW_SECONDS before it) for each sample: a process counts from its last sample at or before the window's
    start, or from nothing when it started within the window, to its last sample within it."""
    course = figures.get("engine_cpu") or []
    ticks = os.sysconf("SC_CLK_TCK")
    windows = []
    for t, _ in course:
        start, last = {}, {}
        for u, sample in course:
            if u > t:
                break
            for pid, value in sample.items():
                (start if u <= t - CPU_WINDOW_SECONDS else last)[pid] = value
        windows.append((t, sum(value - start.get(pid, 0) for pid, value in last.items()) / ticks))
    return windows


def judge_engine_cpu(figures, verdicts, words):
    """The engine's processes' CPU in any window against the budget of the three areas' ads."""
    windows = engine_cpu_windows(figures)
    bound = CPU_BUDGET_SECONDS * len(AREAS)
    text = ""
    if figures["kind"] != "healthy":
        # The windows that end in the hostile phase or within a window after the switch.
        first = figures.get("first_request")
        last = (figures["switched"] or figures["ended"]) + CPU_WINDOW_SECONDS
        judged = [(t, seconds) for t, seconds in windows
                  if first is not None and first - figures["started"] <= t <= last - figures["started"]]
        verdicts["cpu budget"] = bool(judged) and all(seconds <= bound for _, seconds in judged)
        windows = judged or windows
    worst = max(windows, key=lambda w: w[1], default=None)
    resident, pss = figures.get("network_peak") or (0, 0)
    verdicts["network ceiling"] = pss <= NETWORK_PROCESS_CEILING_MIB * 1024
    text = (f"engine cpu: at most {worst[1]:.1f} s in {CPU_WINDOW_SECONDS} s (at {worst[0]:.0f} s; budget {bound} s)"
            if worst else "engine cpu: never sampled")
    words.append(text + f"; network process at most {resident / 1024:.0f} MiB resident, {pss / 1024:.0f} MiB PSS")


def judge_cpu(figures, healthy_run, verdicts, words):
    """The main thread's and the whole program's CPU over each phase; the program's over the hostile phase against
    the healthy run's, and under a storm the main thread's too."""
    phases = figures.get("phases") or {}
    text = "main thread: " + ", ".join(
        f"{main:.1f} s (app {whole:.1f} s) over the {seconds:.0f}-s {'hostile phase' if phase == 'hostile' else 'phase after'}"
        for phase, (seconds, main, whole) in phases.items())
    reference = (healthy_run.get("phases") or {}).get("hostile") if healthy_run else None

    def against_healthy(verdict, index, factor, what):
        """The hostile phase's CPU (figure `index` of a phase) within `factor` times the healthy run's seconds per
        second over a phase of this length."""
        if "hostile" not in phases or not reference:
            verdicts[verdict] = False
            return f"; {what} not measured"
        seconds, spent = phases["hostile"][0], phases["hostile"][index]
        bound = factor * reference[index] / reference[0] * seconds
        verdicts[verdict] = spent <= bound
        return (f"; {what} {spent:.1f} s, healthy {reference[index]:.1f} s over {reference[0]:.0f} s, bound "
                f"{bound:.1f} s ({factor}\u00d7 healthy)")

    if figures["kind"] in STORM_KINDS:
        text += against_healthy("main thread", 1, MAIN_THREAD_FACTOR, "main thread")
    if healthy_run:
        text += against_healthy("app cpu", 2, APP_CPU_FACTOR, "app")
    words.append(text)


def judge(figures, healthy_run=None):
    """The verdicts of a run against the healthy run (None: the healthy run itself)."""
    baseline = healthy_run["memory"] if healthy_run else []
    baseline_disk = healthy_run["disk_kib"] if healthy_run else None
    verdicts = {}
    words = []
    memory = figures["memory"]
    peak = max((kib for _, kib in memory), default=0)
    excess = max((kib - course(baseline, t) for t, kib in memory), default=0) if baseline else 0
    verdicts["memory"] = bool(memory) and excess <= MEMORY_MARGIN_MB * 1024
    growth = ""
    if figures["guard_at"] is not None:
        # How fast it grew: over the last ten seconds before the guard.
        t_end, kib_end = memory[-1]
        earlier = [kib for t, kib in memory if t <= t_end - 10] or [memory[0][1]]
        span = min(10, t_end - memory[0][0]) or 1
        growth = (f", passed the guard {figures['guard_at']:.1f} s after launch growing "
                  f"{(kib_end - earlier[-1]) / 1024 / span:.0f} MB/s")
    words.append(f"rss peak {peak / 1024:.0f} MB, worst {excess / 1024:+.0f} MB over healthy{growth}")
    if baseline and figures["switched"]:
        # What the bad ads cost the app is given back once they have gone.
        left = left_at(figures)
        after = [(t, kib) for t, kib in memory if left and t >= left + AFTER_LEFT_SECONDS - figures["started"]]
        if after:
            t, kib = after[0]
            words[-1] += (f", {kib / 1024:.0f} MB {AFTER_LEFT_SECONDS} s after the bad ads left (healthy "
                          f"{course(baseline, t) / 1024:.0f} MB)")
            verdicts["app after"] = kib <= course(baseline, t) + APP_AFTER_MARGIN_MB * 1024
        else:
            verdicts["app after"] = False
            words[-1] += f", not sampled {AFTER_LEFT_SECONDS} s after the bad ads left"

    verdicts["end"] = figures["ended_by"] is None and figures["status"] in (0, 1)
    lasted = figures["ended"] - figures["started"]
    words.append(f"ended by itself after {lasted:.0f} s (status {figures['status']})" if verdicts["end"]
                 else f"ended by this script ({figures['ended_by']}) after {lasted:.0f} s")

    text = [line for _, line in figures["lines"]]
    outcomes = {}
    for line in text:
        for area in AREAS:
            prefix = f"    banner ({area}): "
            if line.startswith(prefix) and area not in outcomes:
                event = line[len(prefix):]
                if event == "received":
                    outcomes[area] = "received"
                elif event.startswith("failed \u2192 house ad (") and len(event) > len("failed \u2192 house ad ()"):
                    outcomes[area] = "failed: " + event[len("failed \u2192 house ad ("):-1]
    unanswered = [line.strip() for line in text if "neither received nor failed" in line]
    verdicts["areas"] = len(outcomes) == len(AREAS) and not unanswered
    words.append("areas: " + "; ".join(f"{area} {outcomes.get(area, 'nothing')}" for area in AREAS)
                 + (f" ({len(unanswered)} unanswered within a minute)" if unanswered else ""))

    switched = figures["switched"]
    hits = figures["hits"] or []
    if switched:
        after = {area for arrival, line in figures["lines"] for area in AREAS
                 if arrival > switched and line == f"    banner ({area}): received"}
        shown = {ad for _, ad in healthy_impressions(figures)}
        verdicts["next"] = len(after) == len(AREAS) and len(shown) >= len(AREAS)
        words.append(f"next healthy ad: {len(after)}/3 areas, {len(shown)} impressions")
    elif figures["kind"] != "healthy":
        verdicts["next"] = False
        words.append("next healthy ad: never switched")

    # Each endless body against its page's going.
    alive = {}
    for h in hits:
        if h["path"] == "/sink/alive":
            alive.setdefault(request_id(h["query"]), []).append(h["time"])
    late, open_, worst = 0, 0, 0.0
    for transfer in figures["endless"] or []:
        pings = sorted(alive.get(request_id(transfer["query"]), []))
        gone = figures["ended"]
        if pings and pings[-1] < figures["ended"] - 3:
            gaps = [b - a for a, b in zip(pings, pings[1:])]
            gone = pings[-1] + max([1.0] + gaps)
        if not transfer["ended"]:
            open_ += 1
            continue
        lateness = transfer["ended"] - gone
        worst = max(worst, lateness)
        if lateness > ENDLESS_GRACE_SECONDS:
            late += 1
    endless = figures["endless"] or []
    verdicts["endless"] = late == 0 and open_ == 0
    # What each page's own hostile bodies took (the ad answers' own endless bodies are the SDK's, not a page's).
    per_page = {}
    for transfer in endless:
        if transfer["path"].startswith("/mads/static/hostile/"):
            page = request_id(transfer["query"])
            per_page[page] = per_page.get(page, 0) + transfer["bytes"]
    most = max(per_page.values(), default=0)
    over = [page for page, sent in per_page.items() if sent > (ALLOWANCE_MIB + SOCKET_SLACK_MIB) * 2**20]
    verdicts["downloads"] = not over
    if per_page:
        words.append(f"downloads: {len(per_page)} pages, the most sent for one {most / 2**20:.1f} MiB, {len(over)} past "
                     f"{ALLOWANCE_MIB} MiB and {SOCKET_SLACK_MIB} MiB on the way")
    if endless:
        sent = sum(t["bytes"] for t in endless) / 2**20
        pages = {request_id(t["query"]) for t in endless}
        words.append(f"endless: {len(endless)} bodies ({sent:.0f} MiB sent), {late} ended late, {open_} still open, "
                     f"worst {worst:+.1f} s after the page went ({len(pages & set(alive))} of {len(pages)} pages "
                     f"told they lived)")
    if figures["kind"] != "healthy":
        # The lasting figure: the resident memory at the end against the healthy run's at the same time.
        t_end, kib_end = memory[-1] if memory else (0, 0)
        words[0] += f", at the end {kib_end / 1024:.0f} MB (healthy {course(baseline, t_end) / 1024:.0f} MB)"
    minutes = max(1 / 60, (figures["ended"] - figures["started"]) / 60)
    verdicts["log"] = figures["log_bytes"] / minutes < LOG_BYTES_PER_MINUTE
    healthy_disk = baseline_disk if baseline_disk is not None else figures["disk_kib"]
    verdicts["disk"] = figures["disk_kib"] <= healthy_disk + DISK_MARGIN_MB * 1024
    words.append(f"log {figures['log_bytes'] / minutes / 1000:.0f} kB/min, container up to "
                 f"{figures['disk_kib'] / 1024:.0f} MB (healthy {healthy_disk / 1024:.0f} MB)")
    # Each area's next ad request against its time, from the server's clock (the program's output comes in blocks):
    # the requests in order of arrival, each followed by a next one of its own at most a refresh later (the areas
    # share an ad unit, so each request is matched to a later one not matched yet; a retry comes sooner). The kind each got follows the scenario's turns; one that got a hostile
    # creative may take the time its page needs to be stopped (up to 20 s more), one answered healthily not.
    requests = sorted(h["time"] for h in hits if h["path"] == "/mads/zma")
    turns = KIND_LISTS.get(figures["kind"], [figures["kind"]])
    served, hostile_turns = [], 0
    for t in requests:
        if figures["kind"] != "healthy" and (not switched or t < switched):
            served.append(turns[hostile_turns % len(turns)])
            hostile_turns += 1
        else:
            served.append("healthy")
    unmatched = list(requests)
    late, worst = 0, 0.0
    for t, what in zip(requests, served):
        allowed = ON_TIME_SECONDS if what == "healthy" else 20
        if t + REFRESH_SECONDS + allowed > figures["ended"] - 1:
            continue
        due = [u for u in unmatched if t < u <= t + REFRESH_SECONDS + allowed]
        if due:
            unmatched.remove(due[0])
            if what == "healthy":
                worst = max(worst, due[0] - t)
        else:
            late += 1
    verdicts["on time"] = late == 0
    words.append(f"refreshes: {late} late or missing, longest wait after a healthy answer {worst:.1f} s")
    usage = figures.get("cpu")
    if usage:
        words.append(f"cpu: app {usage['kestrane']:.0f} s, {usage['web_processes']} web processes {usage['web']:.0f} s "
                     f"(busiest {usage['web_busiest']:.0f} s), network {usage['network']:.0f} s; container "
                     f"{figures['disk'] / 1024:.0f} KiB on disk")
    judge_cpu(figures, healthy_run, verdicts, words)
    judge_engine_cpu(figures, verdicts, words)
    processes = judge_web_memory(figures, healthy_run, verdicts, words)
    passed = all(verdicts.values())
    failed = [name for name, good in verdicts.items() if not good]
    return passed, ("\n".join([("PASS" if passed else "FAIL (" + ", ".join(failed) + ")") + " | " + " | ".join(words)]
                              + [" " * 25 + line for line in processes]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kinds", nargs="*", default=KINDS, help="hostile creatives to run (default: all)")
    parser.add_argument("--build", default="build/release", help="the build directory (default: build/release)")
    parser.add_argument("--hostile-seconds", type=int, default=75, help="how long the creative is served (75)")
    parser.add_argument("--memory-guard", type=int, default=1024,
                        help="MB of resident memory past which a run is ended (1024)")
    parser.add_argument("--keep", metavar="DIR", help="keep each run's figures (program output, hits, endless bodies, "
                        "memory) in DIR/KIND.json")
    parser.add_argument("--details", action="store_true",
                        help="after each line, the program's banner events, problems and last line (up to 40 lines)")
    args = parser.parse_args()
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    # "healthy" alone: the healthy run only.
    args.kinds = [kind for kind in args.kinds if kind != "healthy"]
    for kind in args.kinds:
        if kind not in KINDS:
            parser.error(f"unknown kind {kind} (kinds: {', '.join(KINDS)})")
    for binary in ("app/Kestrane.app/kestrane", "adserver/kestrane-adserver"):
        if not os.access(os.path.join(args.build, binary), os.X_OK):
            sys.exit(f"hostile_creatives: no {os.path.join(args.build, binary)}: run scripts/build.sh release first")
    def details(figures):
        if not args.details:
            return
        wanted = [line for _, line in figures["lines"]
                  if "banner (" in line or "problem:" in line or line.startswith(("done:", "["))]
        for line in wanted[:39] + wanted[-1:] if len(wanted) > 40 else wanted:
            print("      " + line.strip(), flush=True)

    healthy = run(args.build, None, args.hostile_seconds, args.memory_guard, args.keep)
    good, line = judge(healthy)
    print(f"{'healthy':<24} {line}", flush=True)
    details(healthy)
    all_passed = good
    for kind in args.kinds:
        figures = run(args.build, kind, args.hostile_seconds, args.memory_guard, args.keep)
        passed, line = judge(figures, healthy)
        all_passed = all_passed and passed
        print(f"{kind:<24} {line}", flush=True)
        details(figures)
    sys.exit(0 if all_passed else 1)


if __name__ == "__main__":
    main()
