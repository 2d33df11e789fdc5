"""One scene and one human as OFF, PLY (ascii, binary little- and big-endian) and OBJ (each face
corner form): ombrelo-render draws the same three pictures from every one of them.

    /usr/bin/python3 formats_test.py --render path/to/ombrelo-render
"""

import os
import struct
import unittest

import numpy as np

import harness
from render_test import HUMAN, RESPONSES, describe, room

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)


def parse_off(text):
    lines = [line for line in text.splitlines() if line.strip()]
    n, f, _ = map(int, lines[1].split())
    vertices = [tuple(map(float, line.split()[:3])) for line in lines[2:2 + n]]
    faces = [tuple(map(int, line.split()[1:])) for line in lines[2 + n:2 + n + f]]
    return vertices, faces


def as_float(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def ply_bytes(vertices, faces, encoding):
    """A PLY of float x y z with a normal and a colour per vertex, int face lists with a face
    flag, and an edge element, as scanners' tools write them."""
    header = ("ply\nformat %s 1.0\ncomment written by the test\nelement vertex %d\n"
              "property float x\nproperty float y\nproperty float z\nproperty float nx\n"
              "property float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\n"
              "property uchar blue\nelement edge 1\nproperty int vertex1\nproperty int vertex2\n"
              "element face %d\nproperty list uchar int vertex_indices\nproperty uchar flags\n"
              "end_header\n" % (encoding, len(vertices), len(faces))).encode()
    if encoding == "ascii":
        body = "".join("%r %r %r 0 0 1 10 20 30\n" % v for v in vertices) + "0 1\n"
        body += "".join("%d %s 7\n" % (len(f), " ".join(map(str, f))) for f in faces)
        return header + body.encode()
    order = "<" if encoding == "binary_little_endian" else ">"
    body = b"".join(struct.pack(order + "6f3B", *v, 0, 0, 1, 10, 20, 30) for v in vertices)
    body += struct.pack(order + "2i", 0, 1)
    body += b"".join(struct.pack(order + "B%diB" % len(f), len(f), *f, 7) for f in faces)
    return header + body


def obj_text(vertices, faces, form):
    out = ["# written by the test", "mtllib scene.mtl", "o scene"]
    out += ["v %r %r %r" % v for v in vertices]
    out += ["vt 0 0", "vn 0 0 1", "usemtl gray", "s off"]
    n = len(vertices)
    for f in faces:
        if form == "negative":
            corners = [str(i - n) for i in f]
        else:
            suffix = {"v": "", "v/vt": "/1", "v//vn": "//1", "v/vt/vn": "/1/1"}[form]
            corners = ["%d%s" % (i + 1, suffix) for i in f]
        out.append("f " + " ".join(corners))
    return "\n".join(out) + "\n"


class SameViewsFromEveryFormat(harness.TempDirTestCase):
    def write(self, name, data):
        return os.path.basename(super().write(name, data))  # the runs are in the folder

    def render(self, scene, human, out):
        status, stdout, stderr = harness.run(
            RENDER, ["-o", out, scene, human, self.write("responses.txt", RESPONSES), "0.1", "-1",
                     "0.5"], self.dir)
        self.assertEqual(status, 0, stderr)
        return [harness.read_png(os.path.join(self.dir, out, "view%d.png" % n)) for n in (1, 2, 3)], stdout

    def test_every_format_draws_the_off_pictures(self):
        # Coordinates that are not whole numbers, each a float, whose shortest decimal every
        # reader (and CImg's, for the OFF) turns back into that float.
        scene, human = parse_off(room()), parse_off(HUMAN)
        scene = ([tuple(map(as_float, (x + 0.1, y - 0.3, z + 0.7))) for x, y, z in scene[0]],
                 scene[1])
        human = ([tuple(map(as_float, (x * 1.1, y * 0.9, z + 0.01))) for x, y, z in human[0]],
                 human[1])

        def off(mesh):
            v, f = mesh
            return "OFF\n%d %d 0\n" % (len(v), len(f)) + "".join(
                "%r %r %r\n" % p for p in v) + "".join(
                "%d %s\n" % (len(x), " ".join(map(str, x))) for x in f)

        expected, out = self.render(self.write("scene.off", off(scene)),
                                    self.write("human.off", off(human)), "off")
        vertex_lines = [l for l in out.splitlines() if "vertices" in l]
        variants = [("ply-" + e, ".ply", lambda m, e=e: ply_bytes(m[0], m[1], e))
                    for e in ("ascii", "binary_little_endian", "binary_big_endian")]
        variants += [("obj-" + form.replace("/", "-"), ".obj",
                      lambda m, form=form: obj_text(m[0], m[1], form))
                     for form in ("v", "v/vt", "v//vn", "v/vt/vn", "negative")]
        for name, suffix, write in variants:
            with self.subTest(format=name):
                pictures, out = self.render(self.write("scene-" + name + suffix, write(scene)),
                                            self.write("human-" + name + suffix, write(human)),
                                            name)
                self.assertEqual([l for l in out.splitlines() if "vertices" in l], vertex_lines)
                for n, (got, want) in enumerate(zip(pictures, expected), 1):
                    difference = np.any(got != want, axis=2)
                    self.assertFalse(difference.any(),
                                     "view %d: %s" % (n, describe(difference))
                                     if difference.any() else "")

    def test_format_is_told_by_content_not_name(self):
        scene, human = parse_off(room()), parse_off(HUMAN)
        expected, _ = self.render(self.write("scene.off", room()), self.write("human.off", HUMAN),
                                  "off")
        pictures, _ = self.render(
            self.write("scene.mesh", ply_bytes(scene[0], scene[1], "binary_little_endian")),
            self.write("human.off.txt", obj_text(human[0], human[1], "v")), "unnamed")
        for got, want in zip(pictures, expected):
            self.assertFalse(np.any(got != want))


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    unittest.main(verbosity=2)
