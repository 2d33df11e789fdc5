#!/bin/sh
# Installs what is missing, builds Ombrelo and shows the three views of the bundled example.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target Ombrelo

if ! xdpyinfo >/dev/null 2>&1; then
    echo "No X display server is reachable (DISPLAY='${DISPLAY:-}'): run this on a desktop session, over 'ssh -X', or under 'xvfb-run -s \"-screen 0 1280x1024x24\" $0'." >&2
    exit 1
fi

echo "Close each window (or press Escape) to go on to the next view."
exec build/release/Ombrelo examples/room.off examples/person.off examples/response.txt 0.2 -1 0.7
