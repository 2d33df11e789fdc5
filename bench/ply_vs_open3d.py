#!/usr/bin/python3
"""Our PLY and OBJ readers next to Open3D's reader and tinyobjloader, in one run, on the same
files: the workload's room of about a million vertices as binary PLY, ascii PLY and OBJ.

    /usr/bin/python3 bench/ply_vs_open3d.py [--tool build/bench/bench/ombrelo_read_formats]
        [--vertices 1000000] [--runs 5]

Each reader's best of RUNS, the files in the page cache; ours includes mapping the file, and
"with prims" is the whole of read_mesh_file, CImg's primitive lists made as well;
Open3D's is timed inside Python around read_triangle_mesh alone. Needs python3-open3d.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import open3d


def ours(tool, path, runs, verb="time"):
    out = subprocess.run([tool, verb, path, str(runs)], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[0])


def open3d_best(path, runs):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        mesh = open3d.io.read_triangle_mesh(path)
        best = min(best, time.perf_counter() - start)
        if len(mesh.vertices) == 0:
            sys.exit("Open3D read no vertices from " + path)
    return best


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", default=os.path.join(here, "..", "build", "bench", "bench",
                                                       "ombrelo_read_formats"))
    parser.add_argument("--vertices", type=int, default=1000000)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    open3d.utility.set_verbosity_level(open3d.utility.VerbosityLevel.Error)
    with tempfile.TemporaryDirectory(prefix="ombrelo-formats-") as folder:
        written = subprocess.run([args.tool, "write", folder, str(args.vertices)], check=True,
                                 capture_output=True, text=True).stdout.strip()
        print("room:", written, "(%d cores usable)" % len(os.sched_getaffinity(0)))
        print("%-16s %7s %10s %14s %10s %10s" % ("file", "MB", "ours (s)", "with prims (s)",
                                                 "peer (s)", "peer/ours"))
        rows = [("room.ply", "Open3D"), ("room_ascii.ply", "Open3D"), ("room.obj", "Open3D"),
                ("room.obj", "tinyobjloader")]
        for name, peer in rows:
            path = os.path.join(folder, name)
            mine = ours(args.tool, path, args.runs)
            whole = ours(args.tool, path, args.runs, "mesh")
            theirs = (open3d_best(path, args.runs) if peer == "Open3D"
                      else ours(args.tool, path, args.runs, "tinyobj"))
            print("%-16s %7.1f %10.4f %14.4f %10.4f %10.1f  %s" % (
                name, os.path.getsize(path) / 1e6, mine, whole, theirs, theirs / mine, peer))


if __name__ == "__main__":
    main()
