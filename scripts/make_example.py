#!/usr/bin/env python3
"""Writes the bundled example: a furnished room, a human figure, a detector response and the
placements it should have found.

Units are millimetres. y points down, as the viewer draws it, so the floor lies at y = 0 and
the room rises towards negative y. The human is modelled standing on y = 0 and is centred on
load, so a hypothesis at y = -855 puts its feet on the floor.

    python3 scripts/make_example.py [OUTPUT_DIR]      (default: examples/)
"""

import math
import os
import random
import sys


class Mesh:
    def __init__(self):
        self.vertices = []
        self.faces = []

    def grid(self, origin, u, v, nu, nv):
        """A rectangle: origin + s*u + t*v split into nu x nv quadrangles, each as two triangles."""
        base = len(self.vertices)
        for j in range(nv + 1):
            for i in range(nu + 1):
                s, t = i / nu, j / nv
                self.vertices.append(tuple(origin[k] + s * u[k] + t * v[k] for k in range(3)))
        for j in range(nv):
            for i in range(nu):
                a = base + j * (nu + 1) + i
                b, c, d = a + 1, a + nu + 2, a + nu + 1
                self.faces.append((a, b, c))
                self.faces.append((a, c, d))

    def box(self, lo, hi, step=None):
        """An axis-aligned box; with step, each side is subdivided so the heat map can show on it."""
        (x0, y0, z0), (x1, y1, z1) = lo, hi
        def n(length):
            return max(1, round(abs(length) / step)) if step else 1
        dx, dy, dz = x1 - x0, y1 - y0, z1 - z0
        self.grid((x0, y0, z0), (dx, 0, 0), (0, dy, 0), n(dx), n(dy))
        self.grid((x0, y0, z1), (0, dy, 0), (dx, 0, 0), n(dy), n(dx))
        self.grid((x0, y0, z0), (0, 0, dz), (dx, 0, 0), n(dz), n(dx))
        self.grid((x0, y1, z0), (dx, 0, 0), (0, 0, dz), n(dx), n(dz))
        self.grid((x0, y0, z0), (0, dy, 0), (0, 0, dz), n(dy), n(dz))
        self.grid((x1, y0, z0), (0, 0, dz), (0, dy, 0), n(dz), n(dy))

    def write(self, path):
        with open(path, "w") as f:
            f.write("OFF\n# written by scripts/make_example.py\n")
            f.write(f"{len(self.vertices)} {len(self.faces)} 0\n")
            for v in self.vertices:
                f.write(" ".join(f"{c:g}" for c in v) + "\n")
            for face in self.faces:
                f.write(f"{len(face)} " + " ".join(map(str, face)) + "\n")


ROOM_X, ROOM_Z, ROOM_H = 6000, 5000, 2700


def room():
    m = Mesh()
    m.grid((0, 0, 0), (ROOM_X, 0, 0), (0, 0, ROOM_Z), 30, 25)            # floor, 200 mm cells
    m.grid((0, 0, ROOM_Z), (ROOM_X, 0, 0), (0, -ROOM_H, 0), 24, 9)       # back wall
    m.box((2400, -720, 2300), (3600, -680, 3100), step=200)              # table top
    for x in (2450, 3510):
        for z in (2350, 3010):
            m.box((x, 0, z), (x + 40, -680, z + 40))                     # table legs
    m.box((4600, 0, 3800), (5800, -420, 4700), step=200)                 # sofa seat
    m.box((4600, -420, 4500), (5800, -850, 4700), step=200)              # sofa back
    m.box((300, 0, 4300), (1100, -1900, 4800), step=250)                 # cupboard
    return m


def human():
    """A 1710 mm figure facing +z, standing on y = 0, built from boxes."""
    m = Mesh()
    m.box((-190, 0, -60), (-50, -820, 80))         # legs
    m.box((50, 0, -60), (190, -820, 80))
    m.box((-90, 0, 40), (-150, -60, 180))          # feet point forward, so the heading shows
    m.box((90, 0, 40), (150, -60, 180))
    m.box((-210, -820, -90), (210, -1450, 90))     # torso
    m.box((-300, -780, -50), (-220, -1430, 50))    # arms
    m.box((220, -780, -50), (300, -1430, 50))
    m.box((-95, -1490, -100), (95, -1710, 100))    # head
    m.box((-25, -1570, 100), (25, -1610, 150))     # nose
    return m


# People the imaginary detector responds to: x, z, heading (radians), strength.
# The heat map reaches 500 mm around a hypothesis, whose height is the figure's middle, so the
# people stand where there is something within reach: the back wall, the table, the cupboard.
PEOPLE = [(1700, 4600, math.pi, 0.95), (3000, 2000, 0.0, 0.85), (4300, 4600, math.pi / 2, 0.8)]
# People the detector misses: no response rises around them.
MISSED = [(900, 2600, math.pi / 4), (5200, 1200, 3 * math.pi / 2)]
FEET = -855  # the height of the figure's middle when its feet are on the floor


def strength(x, z, a):
    s = 0.0
    for px, pz, pa, peak in PEOPLE:
        d2 = (x - px) ** 2 + (z - pz) ** 2
        s = max(s, peak * math.exp(-d2 / (2 * 300.0 ** 2)) * (0.5 + 0.5 * math.cos(a - pa)) ** 4)
    return s


def response(path):
    """A coarse sweep of the room, and around each person the close, slightly weaker answers a
    detector gives next to a true placement: within the suppression's reach of the strongest
    (150 mm across, 70 mm deep, 45 degrees of heading for this figure), so that view 3 keeps
    one figure where the scores alone would show a crowd."""
    rng = random.Random(20261231)
    records = []
    headings = [k * math.pi / 4 for k in range(8)]
    for z in range(300, ROOM_Z - 299, 400):
        for x in range(300, ROOM_X - 299, 400):
            for a in headings:
                records.append((x, FEET, z, a, min(1.0, strength(x, z, a) + 0.06 * rng.random())))
    for px, pz, pa, _ in PEOPLE:
        records.append((px, FEET, pz, pa, strength(px, pz, pa)))
        for _ in range(12):
            x, z = px + rng.uniform(-140, 140), pz + rng.uniform(-65, 65)
            a = pa + rng.uniform(-0.7, 0.7)
            records.append((round(x), FEET, round(z), a, strength(x, z, a) * rng.uniform(0.9, 0.99)))
    rng.shuffle(records)
    with open(path, "w") as f:
        f.write(f"{len(records)}\n")
        for x, y, z, a, s in records:
            f.write(f"{x} {y} {z} {a:.4f} {s:.4f}\n")


def annotations(path):
    """The placements the response was made around and those the detector misses, as a response
    file of score 1: a count, then x y z angle score per placement."""
    placements = [(x, z, a) for x, z, a, _ in PEOPLE] + MISSED
    with open(path, "w") as f:
        f.write(f"{len(placements)}\n")
        for x, z, a in placements:
            f.write(f"{x} {FEET} {z} {a:.4f} 1\n")


# The small dataset: three furnishings of the room, each with the people who stand in it
# (x, z, heading, strength; a strength of 0 is someone no detector responds to), on the
# responses' 400 mm grid.
DATASET = [
    ("living", (2400, 2300), [(1900, 4700, math.pi, 0.95), (3100, 1900, 0.0, 0.85),
                              (5100, 1100, math.pi / 2, 0.0)]),
    ("dining", (1200, 1500), [(1500, 1100, math.pi / 2, 0.9), (2700, 2700, -math.pi / 2, 0.7),
                              (4300, 4700, math.pi / 2, 0.8)]),
    ("empty", (3600, 3200), []),
]


def furnished_room(table):
    """The room at 400 mm cells with its table at table (x, z): small files for the dataset."""
    m = Mesh()
    m.grid((0, 0, 0), (ROOM_X, 0, 0), (0, 0, ROOM_Z), 15, 13)
    m.grid((0, 0, ROOM_Z), (ROOM_X, 0, 0), (0, -ROOM_H, 0), 12, 5)
    x, z = table
    m.box((x, -720, z), (x + 1200, -680, z + 800), step=400)
    m.box((4600, 0, 3800), (5800, -420, 4700), step=400)
    return m


def model_response(path, people, seed, shift, noise):
    """A coarse response around the people: model B (shift, more noise) is the weaker one."""
    rng = random.Random(seed)
    records = []
    for z in range(300, ROOM_Z - 299, 400):
        for x in range(300, ROOM_X - 299, 400):
            for a in (0.0, math.pi / 2, math.pi, -math.pi / 2):
                s = 0.0
                for px, pz, pa, strength in people:
                    d2 = (x - px - shift) ** 2 + (z - pz) ** 2
                    s = max(s, strength * math.exp(-d2 / (2 * 400.0 ** 2))
                            * (0.5 + 0.5 * math.cos(a - pa)) ** 4)
                records.append((x, -855, z, a, min(1.0, s + noise * rng.random())))
    with open(path, "w") as f:
        f.write(f"{len(records)}\n")
        for x, y, z, a, s in records:
            f.write(f"{x} {y} {z} {a:.4f} {s:.4f}\n")


def dataset(out):
    """examples/dataset/: three scenes, two models' responses, the annotations and the
    manifest that ombrelo-report reads."""
    folder = os.path.join(out, "dataset")
    os.makedirs(folder, exist_ok=True)
    lines = ["name,scene,human,response,annotations,response_b"]
    for k, (name, table, people) in enumerate(DATASET):
        furnished_room(table).write(os.path.join(folder, f"{name}.off"))
        model_response(os.path.join(folder, f"{name}_a.txt"), people, 100 + k, 0, 0.06)
        model_response(os.path.join(folder, f"{name}_b.txt"), people, 200 + k, 250, 0.2)
        with open(os.path.join(folder, f"{name}_truth.csv"), "w") as f:
            f.write("x,y,z,angle\n")
            for px, pz, pa, _ in people:
                f.write(f"{px},-855,{pz},{pa:.4f}\n")
        lines.append(f"{name},{name}.off,../person.off,{name}_a.txt,{name}_truth.csv,{name}_b.txt")
    with open(os.path.join(folder, "manifest.csv"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "examples")
    os.makedirs(out, exist_ok=True)
    room().write(os.path.join(out, "room.off"))
    human().write(os.path.join(out, "person.off"))
    response(os.path.join(out, "response.txt"))
    annotations(os.path.join(out, "annotations.txt"))
    dataset(out)


if __name__ == "__main__":
    main()
