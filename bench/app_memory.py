#!/usr/bin/env python3
"""Proportional memory (PSS) of the app and every process it starts, while it
runs its default tour (three banner areas) under a virtual display: sampled
every half second, the peak reported with the process count at that moment.
Beside it, in the same run, the floor: the engine driven directly with one view
and a small page (bench/engine_floor), and the app's peak as a ratio of it.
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


def peak_of(command, process):
    """Runs `command` under a virtual display until it exits; returns its exit
    status and the peak PSS of the process named `process` and its children."""
    program = subprocess.Popen(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"] + command,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = (0, {})
    while program.poll() is None:
        # The program itself is the child of xvfb-run's shell that runs it.
        found = [pid for pid in tree(program.pid) if name(pid) == process]
        if found:
            members = tree(found[0])
            sizes = {pid: pss_kib(pid) for pid in members}
            total = sum(sizes.values())
            if total > peak[0]:
                peak = (total, {pid: (name(pid), size) for pid, size in sizes.items()})
        time.sleep(0.5)
    return program.returncode, peak


def report(title, peak):
    total, members = peak
    print(f"{title}: {total / 1024:.0f} MiB PSS in {len(members)} processes")
    for pid, (process, size) in sorted(members.items(), key=lambda item: -item[1][1]):
        print(f"  {process:<20} {size / 1024:7.1f} MiB")


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/release"
    floor_status, floor = peak_of([os.path.join(build, "bench/engine_floor")], "engine_floor")
    with tempfile.TemporaryDirectory() as container, tempfile.TemporaryDirectory() as shots:
        status, peak = peak_of([os.path.join(build, "app/Kestrane.app/kestrane"), "--container", container,
                                "--screenshots", shots], "kestrane")
    report("app tour peak", peak)
    report("floor (the engine alone, one view, a small page)", floor)
    if floor_status != 0:
        print("the floor's page did not load")
        return floor_status
    if floor[0]:
        print(f"ratio app tour peak / floor: {peak[0] / floor[0]:.2f}x")
    return status


if __name__ == "__main__":
    sys.exit(main())
