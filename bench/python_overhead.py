#!/usr/bin/python3
"""The Python module's overhead: ombrelo.heat_colours on a 1M-vertex scene with 100k
hypotheses, and ombrelo.render of view 1, against the same C++ calls (ombrelo_python_peer) on
the same files, in alternating rounds of one run; best of each. Then the same heat_colours
given the scene as a (vertices, faces) pair, converted on every call, beside the Mesh made
once.

    bench/python_overhead.py BUILD   (BUILD: the bench preset's folder, build/bench)
"""

import os
import subprocess
import sys
import tempfile
import time

import numpy as np

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
sys.path.insert(0, os.path.join(build, "python"))
import ombrelo  # noqa: E402

ROUNDS, REPEATS = 3, 5


def write_workload(folder):
    """A 1000 × 1000 vertex floor over 12 × 9 m with a millimetre of noise (binary PLY), and
    100k hypotheses at standing height on a grid times 8 headings (text)."""
    rng = np.random.default_rng(1)
    n = 1000
    xs, zs = np.meshgrid(np.linspace(0, 12000, n), np.linspace(0, 9000, n))
    v = np.stack([xs.ravel(), rng.normal(0, 1, n * n), zs.ravel()], 1).astype("<f4")
    i = np.arange(n - 1)
    a = (i[:, None] * n + i[None, :]).ravel()
    tri = np.concatenate([np.stack([a, a + 1, a + n + 1], 1), np.stack([a, a + n + 1, a + n], 1)])
    faces = np.zeros(len(tri), dtype=[("k", "u1"), ("i", "<i4", 3)])
    faces["k"], faces["i"] = 3, tri
    scene = os.path.join(folder, "scene.ply")
    with open(scene, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %d\n"
                 "property list uchar int vertex_indices\nend_header\n" % (len(v), len(tri))).encode())
        f.write(v.tobytes())
        f.write(faces.tobytes())
    g = int(np.sqrt(100000 / 8))
    gx, gz, h = np.meshgrid(np.linspace(200, 11800, g), np.linspace(200, 8800, g), np.arange(8))
    k = gx.size
    score = 0.5 + 0.4 * np.sin(gx.ravel() / 1500) * np.cos(gz.ravel() / 1100) + rng.uniform(-.1, .1, k)
    rows = np.stack([gx.ravel(), np.full(k, 855.0), gz.ravel(), h.ravel() * np.pi / 4, score], 1)
    response = os.path.join(folder, "response.txt")
    with open(response, "w") as f:
        f.write("%d\n" % k)
        np.savetxt(f, rows, fmt="%.6g")
    return scene, response


def best(call):
    times = []
    for _ in range(REPEATS):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return min(times) * 1e3


with tempfile.TemporaryDirectory() as folder:
    scene_path, response_path = write_workload(folder)
    scene = ombrelo.read_mesh(scene_path)
    hyps = ombrelo.read_hypotheses(response_path)
    print("%d vertices, %d primitives, %d hypotheses, %d threads" %
          (len(scene.vertices), len(scene.faces), len(hyps), ombrelo.threads()))
    peer = os.path.join(build, "bench", "ombrelo_python_peer")
    results = {"heat_colours": ([], []), "render_view1": ([], [])}
    for _ in range(ROUNDS):
        out = subprocess.run([peer, scene_path, response_path, str(REPEATS)], check=True,
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            words = line.split()
            if words and words[0] in results:
                results[words[0]][0].append(float(words[1]))
        results["heat_colours"][1].append(best(lambda: ombrelo.heat_colours(scene, hyps, 0, 1)))
        results["render_view1"][1].append(
            best(lambda: ombrelo.render(scene, scene, hyps, 0, 1, 0, view=1)))
    print("%-14s %10s %10s %8s" % ("call", "C++ ms", "Python ms", "ratio"))
    for name, (cpp, py) in results.items():
        print("%-14s %10.2f %10.2f %8.3f" % (name, min(cpp), min(py), min(py) / min(cpp)))
    vertices, faces = scene
    pair = (np.asarray(vertices), np.asarray(faces))
    made, given = [], []
    for _ in range(ROUNDS):
        made.append(best(lambda: ombrelo.heat_colours(scene, hyps, 0, 1)))
        given.append(best(lambda: ombrelo.heat_colours(pair, hyps, 0, 1)))
    print("%-30s %10s %10s %8s" % ("heat_colours, the scene as", "Mesh ms", "pair ms", "ratio"))
    print("%-30s %10.2f %10.2f %8.1f" % ("", min(made), min(given), min(given) / min(made)))
