#!/bin/sh
# Installs what is missing, builds Ombrelo and shows the three views of the bundled example.
# Without a display server it renders the three views to PNG files instead.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
ARGS="examples/room.off examples/person.off examples/response.txt 0.2 -1 0.7"

if ! xdpyinfo >/dev/null 2>&1; then
    cmake --build --preset release --target ombrelo-render
    # shellcheck disable=SC2086  # ARGS is a list of words
    build/release/ombrelo-render -o build/demo $ARGS
    # shellcheck disable=SC2086
    build/release/ombrelo-render -o build/demo/top --view top --legend $ARGS
    echo "No X display server is reachable (DISPLAY='${DISPLAY:-}'), so the three views were rendered instead:"
    echo "  build/demo/view1.png (scene), view2.png (heat map), view3.png (candidates); seen from above, with the colour scale, in build/demo/top/."
    echo "For the interactive views run this on a desktop session, over 'ssh -X', or under 'xvfb-run -s \"-screen 0 1280x1024x24\" $0'."
    exit 0
fi

cmake --build --preset release --target Ombrelo
echo "Close each window (or press Escape) to go on to the next view."
# shellcheck disable=SC2086
exec build/release/Ombrelo $ARGS
