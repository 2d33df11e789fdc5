#!/usr/bin/python3
"""Writing the page against writing the meshes: ombrelo-render --no-png --html and
--no-png --export on the page benchmark's workload (1M vertices, a 2k-vertex human, 100k
hypotheses), in alternating rounds of one run, medians; each --also NAME=PATH has another
ombrelo-render (an older revision's, say) write the page too, in the same rounds. The pages'
data, inflated, must be the same bytes (the triangles' slots summed back where one page
writes them as differences and the other does not): only its compression may differ.

    /usr/bin/python3 bench/page_write_bench.py [--build build/bench] [--render PATH]
        [--also NAME=PATH ...] [--vertices 1000000] [--rounds 5]

--build gives the workload's maker (and ombrelo-render, unless --render names one).
"""

import argparse
import base64
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

THRESHOLDS = ["0.2", "-1", "0.8"]


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def slots_summed(data, text):
    """The data with its triangles' slots summed back from differences, as pages since they
    were written so read them; the offsets from the meta, in the page's order of blocks."""
    import json
    import numpy as np

    meta = json.loads(re.search(rb'<script id="meta" type="application/json">(.*?)</script>',
                                text).group(1))
    verdict, compare = meta.get("verdict"), meta.get("compare")
    words = (4 + 3 * meta["slots"] + 3 * meta["humanVertices"] + 9 * meta["humanTriangles"] +
             5 * meta["survivors"] + (4 * verdict["annotations"] + meta["survivors"]
                                      if verdict else 0) +
             (1 + compare["levels"] + meta["slots"] if compare else 0) + meta["levels"])
    out = np.frombuffer(data, dtype=np.uint8).copy()
    index = out[4 * words:4 * (words + 3 * meta["triangles"])].view("<u4")
    index[:] = np.cumsum(index, dtype=np.uint64).astype(np.uint32)
    return out.tobytes()


def page_data(path):
    """The page's data, inflated, its packed size and the page's text."""
    with open(path, "rb") as f:
        text = f.read()
    # In blocks of base64, each of its own: comments, or the script elements of earlier pages.
    packed = b"".join(base64.b64decode(block) for block in re.findall(
        rb'(?:<!--|<script type="application/octet-stream">)([A-Za-z0-9+/=]*)(?:-->|</script>)',
        text))
    return zlib.decompress(packed), len(packed), text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--render", default=None)
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--vertices", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    render = os.path.abspath(args.render or os.path.join(args.build, "ombrelo-render"))
    renders = [("page", render)]
    for also in args.also:
        name, path = also.split("=", 1)
        renders.append(("page, " + name, os.path.abspath(path)))
    with tempfile.TemporaryDirectory(prefix="ombrelo-page-") as tmp:
        subprocess.run([os.path.join(args.build, "bench", "ombrelo_html_workload"), tmp,
                        str(args.vertices), "2000", "100000"], check=True)
        inputs = [os.path.join(tmp, n) for n in ("room.ply", "human.ply", "responses.txt")]
        times = {name: [] for name, _ in renders}
        times["export"] = []
        for _ in range(args.rounds):
            for name, binary in renders:
                page = os.path.join(tmp, "%d.html" % [n for n, _ in renders].index(name))
                times[name].append(timed([binary, "--no-png", "--html", page] + inputs +
                                         THRESHOLDS))
            times["export"].append(timed([render, "--no-png", "--export",
                                          os.path.join(tmp, "meshes")] + inputs + THRESHOLDS))
        data, packed, text = page_data(os.path.join(tmp, "0.html"))
        print("%d vertices; the page's data: %.1f MB inflated, %.1f MB deflated" %
              (args.vertices, len(data) / 1e6, packed / 1e6))
        for k in range(1, len(renders)):
            other, other_packed, other_text = page_data(os.path.join(tmp, "%d.html" % k))
            # A revision from before the slots were written as differences writes them whole.
            if other != data and slots_summed(data, text) != other and \
                    data != slots_summed(other, other_text):
                sys.exit("MISMATCH: %s's data differ once inflated" % renders[k][0])
            print("%s: %.1f MB deflated; the same data inflated" % (renders[k][0],
                                                                     other_packed / 1e6))
        export = statistics.median(times["export"])
        print("| run | median s | against --export |")
        print("|---|---|---|")
        for name in list(times):
            m = statistics.median(times[name])
            print("| %s | %.3f | %.2f |" % (name, m, m / export))


if __name__ == "__main__":
    main()
