#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the app's
# default tour on the simulated phone under a virtual display: it prints the
# timeline of what a person would see and hear, and saves a screenshot after
# each step. Extra arguments go to the program (see `kestrane --help`).
#   scripts/run.sh                      the tour, screenshots in build/release/screenshots
#   scripts/run.sh --no-front-camera    the same on a phone without a front camera
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kestrane
shots="build/release/screenshots"
container="$(mktemp -d)"   # a fresh install every run
trap 'rm -rf "$container"' EXIT
rm -rf "$shots"
xvfb-run -a -s "-screen 0 1280x1024x24" build/release/app/Kestrane.app/kestrane \
  --container "$container" --screenshots "$shots" "$@"
