#!/bin/sh
# Installs what the demo needs, builds Ombrelo (without the tests) and shows the three views
# of the bundled example. Without a display server it renders the three views to PNG files.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh demo
# The tests and the Python module need what only scripts/test.sh installs; its configure
# turns them on again.
cmake --preset release -DOMBRELO_BUILD_TESTS=OFF -DOMBRELO_BUILD_PYTHON=OFF >/dev/null
ARGS="examples/room.off examples/person.off examples/response.txt 0.2 -1 0.7"

if ! xdpyinfo >/dev/null 2>&1; then
    cmake --build --preset release --target ombrelo-render
    # shellcheck disable=SC2086  # ARGS is a list of words
    build/release/ombrelo-render -o build/demo $ARGS
    # shellcheck disable=SC2086
    build/release/ombrelo-render -o build/demo/top --view top --legend $ARGS
    echo "No X display server is reachable (DISPLAY='${DISPLAY:-}'), so the three views were rendered instead:"
    echo "  build/demo/view1.png (scene), view2.png (heat map), view3.png (candidates); seen from above, with the colour scale, in build/demo/top/."
    echo "For the interactive views run this on a desktop session or over 'ssh -X'."
    exit 0
fi

cmake --build --preset release --target Ombrelo
echo "Close each window (or press Escape) to go on to the next view."
# shellcheck disable=SC2086
exec build/release/Ombrelo $ARGS
