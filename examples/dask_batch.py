#!/usr/bin/python3
"""Renders and exports a folder of scenes on a Dask cluster, one task per scene.

    examples/dask_batch.py SCENES HUMAN OUT MIN MAX CAND [--workers N | --scheduler ADDRESS]

Every mesh file in SCENES (NAME.off, NAME.ply or NAME.obj) is a scene, and NAME.txt beside it
its response file. Each task writes OUT/NAME/view1.png, view2.png, view3.png (the pixels
ombrelo-render draws), view1.ply ... view3.glb (its --export files) and candidates.csv (the
rows of --candidates). Without --scheduler a LocalCluster of N worker processes runs on this
machine, each worker one thread whose calls use its share of the cores; with it, the same tasks
go to that scheduler's workers, each call on every core of its worker unless --threads says.
"""

import argparse
import csv
import os
import sys

import numpy as np
from PIL import Image

MESH_SUFFIXES = (".off", ".ply", ".obj")


def scenes_in(folder):
    """(name, mesh path, response path) per scene, by name."""
    found = []
    for entry in sorted(os.listdir(folder)):
        name, suffix = os.path.splitext(entry)
        response = os.path.join(folder, name + ".txt")
        if suffix.lower() in MESH_SUFFIXES and os.path.isfile(response):
            found.append((name, os.path.join(folder, entry), response))
    return found


def render_scene(name, scene_path, response_path, human_path, out, thresholds, threads):
    """One task: the three pictures, the six meshes and the table of one scene."""
    import ombrelo

    ombrelo.set_threads(threads)
    scene = ombrelo.read_mesh(scene_path)
    human = ombrelo.read_mesh(human_path)
    hypotheses = ombrelo.read_hypotheses(response_path)
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    for view in (1, 2, 3):
        pixels = ombrelo.render(scene, human, hypotheses, *thresholds, view=view)
        Image.fromarray(pixels).save(os.path.join(folder, "view%d.png" % view))
    ombrelo.export(scene, human, hypotheses, *thresholds, folder)
    rows = ombrelo.candidates(hypotheses, human, thresholds[2])
    with open(os.path.join(folder, "candidates.csv"), "w", newline="") as f:
        table = csv.writer(f, lineterminator="\n")
        table.writerow(["x", "y", "z", "angle", "score"])
        # repr of a float32 widened to float64 reads back as the same float32
        table.writerows([[repr(float(v)) for v in row] for row in rows])
    return name, len(rows)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("scenes")
    parser.add_argument("human")
    parser.add_argument("out")
    parser.add_argument("thresholds", nargs=3, type=float, metavar="THRES")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes")
    where.add_argument("--scheduler", help="a running scheduler's address (tcp://host:8786)")
    parser.add_argument("--threads", type=int, default=None,
                        help="threads per call (default: the cores each worker has)")
    args = parser.parse_args(argv)

    from distributed import Client, LocalCluster

    scenes = scenes_in(args.scenes)
    if not scenes:
        sys.exit("no scene with a response file in " + args.scenes)
    if args.scheduler:
        client, cluster = Client(args.scheduler), None
        threads = args.threads or 0
    else:
        cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                               dashboard_address=None)
        client = Client(cluster)
        threads = args.threads or max(1, len(os.sched_getaffinity(0)) // args.workers)
    try:
        out = os.path.abspath(args.out)
        tasks = [client.submit(render_scene, name, os.path.abspath(mesh),
                               os.path.abspath(response), os.path.abspath(args.human), out,
                               args.thresholds, threads, pure=False)
                 for name, mesh, response in scenes]
        for name, count in client.gather(tasks):
            print("%s: %d candidates" % (name, count))
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main()
