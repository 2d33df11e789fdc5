"""Fixtures of the module's tests: the example, a crafted scene, and ombrelo-render's outputs.

ctest sets OMBRELO_RENDER (the ombrelo-render binary) and PYTHONPATH (the build's package).
"""

import csv
import os
import struct
import subprocess

import numpy as np
import pytest
from PIL import Image

import ombrelo

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")


def crafted_files(folder):
    """A 4 m floor of 20 × 20 squares (triangles, a quadrangle strip and a segment at its edge),
    a box human, and a response file with ties, zero and negative scores, all-zero records and
    hypotheses outside the room."""
    n = 21
    xs, zs = np.meshgrid(np.linspace(0, 4000, n), np.linspace(0, 4000, n))
    vertices = np.stack([xs.ravel(), np.zeros(n * n), zs.ravel()], axis=1)
    faces = []
    for i in range(n - 1):
        for j in range(n - 1):
            a, b, c, d = i * n + j, i * n + j + 1, (i + 1) * n + j + 1, (i + 1) * n + j
            faces.append([a, b, c] if i < n - 2 else [a, b, c, d])
            if i < n - 2:
                faces.append([a, c, d])
    faces.append([0, 1])
    scene = os.path.join(folder, "floor.off")
    with open(scene, "w") as f:
        f.write("OFF\n%d %d 0\n" % (len(vertices), len(faces)))
        for v in vertices:
            f.write("%g %g %g\n" % tuple(v))
        for face in faces:
            f.write("%d %s\n" % (len(face), " ".join(map(str, face))))
    human = os.path.join(folder, "box.off")
    with open(human, "w") as f:
        f.write("OFF\n8 6 0\n")
        for x in (0, 500):
            for y in (0, 1700):
                for z in (0, 300):
                    f.write("%d %d %d\n" % (x + 10, y - 900, z + 5))
        for q in ((0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)):
            f.write("4 %d %d %d %d\n" % q)
    response = os.path.join(folder, "response.txt")
    records = [
        (1000, -855, 1000, 0, 0.9),
        (1100, -855, 1000, 0.1, 0.9),  # a tie, within the first one's tolerances
        (3000, -855, 3000, 0, 0.9),  # a tie, far away
        (2000, -855, 2000, 1.0, 0.5),
        (2000, -855, 2000, 3.0, 0.5),  # heading out of tolerance: both stay
        (500, -855, 3500, 0, 0.0),
        (3500, -855, 500, 0, -0.25),
        (3600, -855, 600, 0, -0.25),
        (9000, -855, 9000, 0, 0.7),  # outside the room
        (-5000, 0, 0, 0, -1.5),
        (1500, -855, 2500, 2.0, 0.3),
        (700, -855, 700, 0, 0),
        (0, 0, 0, 0, 0),
        (0, 0, 0, 0, 0),
    ]
    with open(response, "w") as f:
        f.write("%d\n" % len(records))
        for r in records:
            f.write("%g %g %g %g %g\n" % r)
    return scene, human, response


@pytest.fixture(scope="session")
def render_binary():
    path = os.environ.get("OMBRELO_RENDER")
    if not path:
        pytest.skip("OMBRELO_RENDER names no ombrelo-render binary")
    return path


@pytest.fixture(scope="session")
def crafted(tmp_path_factory):
    return crafted_files(str(tmp_path_factory.mktemp("crafted")))


@pytest.fixture(scope="session")
def example():
    return tuple(os.path.join(EXAMPLES, f) for f in ("room.off", "person.off", "response.txt"))


class Inputs:
    """Files and what the module reads of them."""

    def __init__(self, files):
        self.scene_path, self.human_path, self.response_path = files
        self.scene = ombrelo.read_mesh(self.scene_path)
        self.human = ombrelo.read_mesh(self.human_path)
        self.hypotheses = ombrelo.read_hypotheses(self.response_path)


@pytest.fixture(scope="session", params=["example", "crafted"])
def inputs(request, example, crafted):
    return Inputs(example if request.param == "example" else crafted)


def run_render(binary, files, thresholds, folder, options=()):
    """Runs ombrelo-render with PNGs, meshes and the table into folder; returns folder."""
    os.makedirs(folder, exist_ok=True)
    args = [binary, "-o", folder, "--export", folder, "--candidates",
            os.path.join(folder, "candidates.csv"), *options, *files,
            *(repr(t) for t in thresholds)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return folder


def read_png(path):
    return np.asarray(Image.open(path).convert("RGB"))


def read_csv_rows(path):
    """The table's rows as float32, each number read as strtod then narrowed."""
    with open(path) as f:
        rows = list(csv.reader(f))
    assert rows[0] == ["x", "y", "z", "angle", "score"]
    return np.array([[np.float32(float(v)) for v in r] for r in rows[1:]], np.float32).reshape(-1, 5)


def read_ply_face_colours(path):
    """The face colours of a binary PLY as write_ply writes it: (F, 3) uint8."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode().split("\n")
    counts = {w[1]: int(w[2]) for w in (line.split() for line in header) if w and w[0] == "element"}
    at = end + 12 * counts["vertex"]
    colours = []
    for _ in range(counts["face"]):
        k = data[at]
        at += 1 + 4 * k
        colours.append(struct.unpack_from("BBB", data, at))
        at += 3
    return np.array(colours, np.uint8).reshape(-1, 3)
