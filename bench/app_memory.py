#!/usr/bin/env python3
"""Proportional memory (PSS) of the app and every process it starts, while it
runs its default tour (three banner areas) under a virtual display: sampled
every half second, the peak reported with the process count at that moment.
Run after a release build:  python3 bench/app_memory.py [build/release]"""
import os
import subprocess
import sys
import tempfile
import time


def tree(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/status") as status:
                for line in status:
                    if line.startswith("PPid:"):
                        parents[int(entry)] = int(line.split()[1])
        except OSError:
            pass
    members = {root}
    grew = True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in members and pid not in members:
                members.add(pid)
                grew = True
    return members


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    program = os.path.join(build, "app/Kestrane.app/kestrane")
    with tempfile.TemporaryDirectory() as container, tempfile.TemporaryDirectory() as shots:
        app = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", program, "--container", container,
             "--screenshots", shots], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        peak = (0, {})
        while app.poll() is None:
            # The app itself is the child of xvfb-run's shell that runs the program.
            apps = [pid for pid in tree(app.pid) if name(pid) == "kestrane"]
            if apps:
                members = tree(apps[0])
                sizes = {pid: pss_kib(pid) for pid in members}
                total = sum(sizes.values())
                if total > peak[0]:
                    peak = (total, {pid: (name(pid), size) for pid, size in sizes.items()})
            time.sleep(0.5)
    total, members = peak
    print(f"app tour peak: {total / 1024:.0f} MiB PSS in {len(members)} processes")
    for pid, (process, size) in sorted(members.items(), key=lambda item: -item[1][1]):
        print(f"  {process:<20} {size / 1024:7.1f} MiB")
    return app.returncode


if __name__ == "__main__":
    sys.exit(main())
