#!/usr/bin/env bash
# Installs what is missing, builds the dev preset (ASan+UBSan) and runs every
# test under a virtual display. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
bash scripts/build.sh "$preset"
# One display serves every test process. Without -noreset the server resets
# each time its last client leaves, and drops a connection being opened at
# that moment: a test starting then would find no display.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --preset "$preset" -j "$(nproc)"
