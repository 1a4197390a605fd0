#!/usr/bin/env python3
"""Checks that each floor of the SDK includes only itself and the floors below it.

The floors are the folders of sdk/, bottom first, as sdk/CMakeLists.txt lists
them in KESTRANE_SDK_FLOORS (the order the libraries link in). Every
`#include "sdk/<floor>/..."` of a file in sdk/<other>/ must name <other> or a
floor listed before it. Prints each include that goes up and exits 1 if there
is one; exits 0 and prints the floors otherwise.

Usage: scripts/sdk_floors.py [PROJECT_ROOT]
"""
import os
import re
import sys


def floors_in_order(root):
    text = open(os.path.join(root, 'sdk', 'CMakeLists.txt')).read()
    found = re.search(r'set\(KESTRANE_SDK_FLOORS\s+([^)]*)\)', text)
    if not found:
        sys.exit('sdk/CMakeLists.txt sets no KESTRANE_SDK_FLOORS')
    return found.group(1).split()


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
    floors = floors_in_order(root)
    rank = {floor: index for index, floor in enumerate(floors)}
    include = re.compile(r'^\s*#\s*include\s+"sdk/([^/"]+)/[^"]+"', re.M)
    upward, unlisted = [], set()
    for folder in sorted(os.listdir(os.path.join(root, 'sdk'))):
        path = os.path.join(root, 'sdk', folder)
        if not os.path.isdir(path):
            continue
        if folder not in rank:
            unlisted.add(folder)
            continue
        for directory, _, names in os.walk(path):
            for name in sorted(names):
                if not name.endswith(('.h', '.cpp')):
                    continue
                source = os.path.join(directory, name)
                for target in include.findall(open(source, errors='replace').read()):
                    if target not in rank:
                        unlisted.add(target)
                    elif rank[target] > rank[folder]:
                        upward.append(f'{os.path.relpath(source, root)} includes a file of {target}/, a floor above {folder}/')
    for line in upward:
        print(line)
    for folder in sorted(unlisted):
        print(f'sdk/{folder}/ is not in KESTRANE_SDK_FLOORS')
    if upward or unlisted:
        return 1
    print('sdk floors, bottom first: ' + ' '.join(floors))
    return 0


if __name__ == '__main__':
    sys.exit(main())
