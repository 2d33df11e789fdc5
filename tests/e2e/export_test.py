"""ombrelo-render's other ways out: each view's object as PLY and GLB, read back by Open3D
(and the PLY's face colours by a reading here), view 3's candidates as CSV, and the failures
that must leave no file behind. Needs no display.

    /usr/bin/python3 export_test.py --render path/to/ombrelo-render
"""

import csv
import io
import os
import struct
import subprocess
import unittest

import numpy as np

import harness
import reference

import open3d as o3d

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
F = np.float32

# A floor of two quadrangles and a triangle, a segment and a point, off the origin; the
# numbers need all of a float's bits.
SCENE_VERTICES = ["-1000.5 0 -1000.25", "1000.125 0 -1000.25", "1000.125 0 1000.3",
                  "-1000.5 0 1000.3", "3000.7 0 0.1", "3000.7 0 -2000.9", "0.001 -500 0"]
SCENE_FACES = [(0, 1, 2, 3), (1, 4, 5, 2), (2, 4, 3), (0, 6), (6,)]
# CImg's reader takes a point only with a colour after its index (it is painted gray anyway).
SCENE = "OFF\n%d %d 0\n%s\n%s\n" % (
    len(SCENE_VERTICES), len(SCENE_FACES), "\n".join(SCENE_VERTICES),
    "\n".join("%d %s%s" % (len(f), " ".join(map(str, f)), " 1 1 1" if len(f) == 1 else "")
              for f in SCENE_FACES))

# A wedge of 300 x 600 x 200, a quadrangle among its faces; centred it suppresses entries
# within 75, 150 and 50 of a candidate at a heading within pi/4.
HUMAN_VERTICES = ["0 0 0", "300 0 0", "150 0 200", "0 -600 0", "300 -600 0", "150 -600 200"]
HUMAN_FACES = [(0, 1, 2), (3, 5, 4), (0, 3, 4, 1), (1, 4, 5, 2), (2, 5, 3, 0)]
HUMAN = "OFF\n6 5 0\n%s\n%s\n" % (
    "\n".join(HUMAN_VERTICES),
    "\n".join("%d %s" % (len(f), " ".join(map(str, f))) for f in HUMAN_FACES))

# x y z angle score, and whether view 3 shows it; listed here in descending score, without
# ties that the order of an unstable sort could decide, some scores negative.
RECORDS = [
    ("100.1 -300 200.7 0.25 0.95", True),
    ("150 -300 240 0.3 0.9", False),      # within reach of the first
    ("-900.3 -300 -800 3.0001 0.5", True),
    ("2500 -300 -1500 -1.2 0", True),
    ("2500 -300 -1500 0.2 -0.125", True),   # the same place, another heading
    ("2550 -300 -1470 -1 -0.25", False),    # within reach of the one before the last
    ("0 -300 900 0.1 -0.7", True),         # a negative score equal to cand_thres
    ("0 -300 -900 0 -0.75", False),        # below cand_thres
]
RESPONSES = "%d\n%s\n" % (len(RECORDS), "\n".join(r for r, _ in reversed(RECORDS)))
THRESHOLDS = ["-1", "1", "-0.7"]
HALF_TURN = np.array([1, -1, -1], dtype=np.float64)


def record(text):
    """A response record (x y z angle score) as the reader takes it."""
    return tuple(reference.number(t) for t in text.split())


def faces_of(text_faces):
    return [reference.stored(f) for f in text_faces]


def expected_views(scene_vertices, scene_faces, human_vertices, human_faces, hypotheses,
                   shown, lo, hi):
    """The three display objects: (vertices N x 3 float32, primitives, colours)."""
    vertices = np.array([[reference.number(t) for t in v.split()] for v in scene_vertices],
                        dtype=F).reshape(-1, 3)
    primitives = faces_of(scene_faces)
    gray = [reference.GRAY] * len(primitives)
    heat = reference.heat_colours(vertices.tolist(), primitives, hypotheses, lo, hi)
    centred = reference.centred([[reference.number(t) for t in v.split()]
                                 for v in human_vertices])
    v3, p3, c3 = [vertices], list(primitives), list(gray)
    offset = len(vertices)
    for x, y, z, angle, score in shown:
        v3.append(reference.posed(centred, x, y, z, angle))
        p3.extend(tuple(i + offset for i in f) for f in faces_of(human_faces))
        c3.extend([reference.color_map(score, lo, hi)] * len(human_faces))
        offset += len(centred)
    return {1: (vertices, primitives, gray), 2: (vertices, primitives, heat),
            3: (np.concatenate(v3).astype(F), p3, c3)}


def triangles_of(primitives, colours):
    """Triangles as the viewer draws them: quadrangles as 0-1-2 and 0-2-3."""
    tris, rgb = [], []
    for p, c in zip(primitives, colours):
        if len(p) == 3:
            tris.append(p)
            rgb.append(c)
        elif len(p) == 4:
            tris += [(p[0], p[1], p[2]), (p[0], p[2], p[3])]
            rgb += [c, c]
    return np.array(tris, dtype=np.int64).reshape(-1, 3), np.array(rgb).reshape(-1, 3)


def turned(t):
    """A triangle's indices started at its smallest, keeping its winding."""
    k = t.index(min(t))
    return tuple(t[k:]) + tuple(t[:k])


def quadrangle_turns(q):
    """The triangles of either split of a quadrangle, each keeping the quadrangle's winding."""
    a, b, c, d = q
    return {turned(t) for t in ((a, b, c), (a, c, d), (b, c, d), (b, d, a))}


def colour_groups(tris, tri_rgb):
    """The triangles by colour, colours in the order they first appear: [(rgb, tris)]."""
    order, members = [], {}
    for t, rgb in zip(tris, map(tuple, tri_rgb.tolist())):
        if rgb not in members:
            order.append(rgb)
            members[rgb] = []
        members[rgb].append(t)
    return [(rgb, np.array(members[rgb])) for rgb in order]


def srgb_bytes(linear):
    """Linear colour factors back to the sRGB bytes they encode, checking they are such."""
    out = []
    for x in linear:
        c = 12.92 * x if x <= 0.0031308 else 1.055 * x ** (1 / 2.4) - 0.055
        if abs(c * 255 - round(c * 255)) > 1e-3:
            raise AssertionError("%r encodes no byte" % x)
        out.append(int(round(c * 255)))
    return tuple(out)


def read_ply_faces(path):
    """The faces and edges of a binary little-endian PLY with the layout the product writes:
    a small reading of the format, apart from Open3D's and the product's."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode("ascii").splitlines()
    counts = {}
    for line in header:
        words = line.split()
        if words[0] == "element":
            counts[words[1]] = int(words[2])
    assert "format binary_little_endian 1.0" in header, header
    at = end + 12 * counts["vertex"]
    faces, face_rgb = [], []
    for _ in range(counts["face"]):
        n = data[at]
        faces.append(struct.unpack_from("<%di" % n, data, at + 1))
        at += 1 + 4 * n
        face_rgb.append(tuple(data[at:at + 3]))
        at += 3
    edges, edge_rgb = [], []
    for _ in range(counts.get("edge", 0)):
        edges.append(struct.unpack_from("<2i", data, at))
        edge_rgb.append(tuple(data[at + 8:at + 11]))
        at += 11
    assert at == len(data), "%d bytes after the last element" % (len(data) - at)
    return faces, face_rgb, edges, edge_rgb


def read_csv(text):
    rows = list(csv.reader(io.StringIO(text)))
    return rows[0], [tuple(reference.number(t) for t in row) for row in rows[1:]]


def run(args, cwd, stdout=None):
    """Runs the renderer to its end; (status, stdout, stderr). stdout may name a file that
    standard output is sent to."""
    sink = open(stdout, "wb") if stdout else None
    try:
        p = subprocess.run([RENDER] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=sink or subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=harness.TIMEOUT)
    finally:
        if sink:
            sink.close()
    return p.returncode, (p.stdout or b"").decode(), p.stderr.decode()


listing = harness.listing


class ExportRoundTrip(harness.TempDirTestCase):
    """Each view's files, read back, hold the object the view shows."""

    def check_views(self, out_dir, views):
        for number, (vertices, primitives, colours) in views.items():
            with self.subTest(view=number):
                tris, tri_rgb = triangles_of(primitives, colours)
                # The GLB through Open3D, as a model of one mesh per glTF primitive: each
                # colour's triangles in order, their corners exactly, the material's colour.
                # Open3D applies the node's half turn about x, which negates y and z exactly.
                model = o3d.io.read_triangle_model(
                    os.path.join(out_dir, "view%d.glb" % number))
                groups = colour_groups(tris, tri_rgb)
                self.assertEqual(len(model.meshes), len(groups))
                for info, (rgb, corners) in zip(model.meshes, groups):
                    v = np.asarray(info.mesh.vertices)
                    t = np.asarray(info.mesh.triangles)
                    np.testing.assert_array_equal(
                        v[t], vertices[corners].astype(np.float64) * HALF_TURN)
                    base = model.materials[info.material_idx].base_color
                    self.assertEqual(srgb_bytes(base[:3]), rgb)
                    self.assertEqual(base[3], 1)

                # The PLY's geometry through Open3D: the vertices exactly, and each face as
                # triangles in face order (Open3D clips a quadrangle's ears its own way: two
                # triangles over the quadrangle's corners, facing as it does).
                ply_path = os.path.join(out_dir, "view%d.ply" % number)
                ply = o3d.io.read_triangle_mesh(ply_path)
                np.testing.assert_array_equal(np.asarray(ply.vertices),
                                              vertices.astype(np.float64))
                read = [tuple(t) for t in np.asarray(ply.triangles).tolist()]
                at = 0
                for p in primitives:
                    if len(p) == 3:
                        self.assertEqual(turned(read[at]), turned(p))
                        at += 1
                    elif len(p) == 4:
                        self.assertEqual(sorted(set(read[at] + read[at + 1])), sorted(p))
                        for t in read[at:at + 2]:
                            self.assertIn(turned(t), quadrangle_turns(p))
                        at += 2
                self.assertEqual(at, len(read))
                # Its faces, edges and colours through the reading here.
                faces, face_rgb, edges, edge_rgb = read_ply_faces(ply_path)
                kept = [(p, c) for p, c in zip(primitives, colours) if len(p) in (3, 4)]
                self.assert_same_list(faces, [p for p, _ in kept], "the PLY's faces")
                self.assert_same_list(face_rgb, [tuple(c) for _, c in kept],
                                      "the PLY's face colours")
                lines = [(p, c) for p, c in zip(primitives, colours) if len(p) == 2]
                self.assert_same_list(edges, [p for p, _ in lines], "the PLY's edges")
                self.assert_same_list(edge_rgb, [tuple(c) for _, c in lines],
                                      "the PLY's edge colours")

    def test_a_crafted_run_with_quadrangles_segments_and_points(self):
        for name, text in (("scene.off", SCENE), ("human.off", HUMAN),
                           ("responses.txt", RESPONSES)):
            self.write(name, text)
        status, out, err = run(["--export", "meshes", "--candidates", "candidates.csv",
                                "--no-png", "scene.off", "human.off", "responses.txt"]
                               + THRESHOLDS, self.dir)
        self.assertEqual(status, 0, err)
        written = ["Wrote meshes/view%d.%s" % (n, e) for n in (1, 2, 3) for e in ("ply", "glb")]
        self.assertEqual([l for l in out.splitlines() if l.startswith("Wrote")],
                         written + ["Wrote candidates.csv"])
        self.assertIn("meshes/view1.ply: left out 1 point primitive(s), which PLY cannot hold "
                      "(their vertices are kept)", out.splitlines())
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "meshes"))),
                         sorted("view%d.%s" % (n, e) for n in (1, 2, 3) for e in ("ply", "glb")))
        self.assertFalse([n for n in os.listdir(self.dir) if n.endswith(".png")])

        with open(os.path.join(self.dir, "candidates.csv")) as f:
            header, rows = read_csv(f.read())
        self.assertEqual(header, ["x", "y", "z", "angle", "score"])
        shown = [record(r) for r, keep in RECORDS if keep]
        # Bit for bit: the rows as floats are the records as the reader took them.
        self.assert_same_list([tuple(F(v).tobytes() for v in r) for r in rows],
                              [tuple(F(v).tobytes() for v in r) for r in shown], "the table")

        hypotheses = [record(r) for r, _ in RECORDS]
        lo, hi = reference.threshold(THRESHOLDS[0]), reference.threshold(THRESHOLDS[1])
        self.check_views(os.path.join(self.dir, "meshes"),
                         expected_views(SCENE_VERTICES, SCENE_FACES, HUMAN_VERTICES,
                                        HUMAN_FACES, hypotheses, shown, lo, hi))

    def test_the_bundled_example(self):
        def text_lines(name):
            with open(os.path.join(EXAMPLES, name)) as f:
                lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
            n_vertices, n_faces = int(lines[1][0]), int(lines[1][1])
            vertices = [" ".join(l) for l in lines[2:2 + n_vertices]]
            faces = [tuple(int(i) for i in l[1:1 + int(l[0])])
                     for l in lines[2 + n_vertices:2 + n_vertices + n_faces]]
            return vertices, faces

        args = [os.path.join(EXAMPLES, n) for n in ("room.off", "person.off", "response.txt")]
        status, out, err = run(["-o", "pictures", "--export", "meshes", "--candidates", "-"]
                               + args + ["0.2", "-1", "0.7"], self.dir)
        self.assertEqual(status, 0, err)
        # The table alone on standard output; the console lines went to standard error.
        header, rows = read_csv(out)
        self.assertEqual(header, ["x", "y", "z", "angle", "score"])
        self.assertIn("Wrote pictures/view3.png", err.splitlines())
        self.assertIn("Wrote meshes/view3.glb", err.splitlines())
        with open(os.path.join(EXAMPLES, "response.txt")) as f:
            words = f.read().split()
        hypotheses = [tuple(reference.number(t) for t in words[1 + 5 * i:6 + 5 * i])
                      for i in range(int(words[0]))]
        # Every row is a record of the file, bit for bit, in descending score down to 0.7;
        # which records survive is the selection's, checked against its oracle by the unit
        # tests, and view 3's files must hold exactly these.
        by_bits = {tuple(F(v).tobytes() for v in h) for h in hypotheses}
        self.assertTrue(rows)
        for r in rows:
            self.assertIn(tuple(F(v).tobytes() for v in r), by_bits)
        scores = [r[4] for r in rows]
        self.assert_same_list(scores, sorted(scores, reverse=True), "the scores")
        self.assertGreaterEqual(min(scores), reference.threshold("0.7"))

        scene_vertices, scene_faces = text_lines("room.off")
        human_vertices, human_faces = text_lines("person.off")
        lo = reference.threshold("0.2")
        hi = reference.resolve_max(lo, reference.threshold("-1"),
                                   max(max(h[4] for h in hypotheses), F(0)))
        self.check_views(os.path.join(self.dir, "meshes"),
                         expected_views(scene_vertices, scene_faces, human_vertices,
                                        human_faces, hypotheses, rows, lo, hi))


class ExportFailures(harness.TempDirTestCase):
    """A file or folder that cannot be written: one line, status 1, nothing left behind."""

    def setUp(self):
        super().setUp()
        self.args = [self.write(n, t) for n, t in (("scene.off", SCENE), ("human.off", HUMAN),
                                                   ("responses.txt", RESPONSES))] + THRESHOLDS

    def expect_failure(self, extra, message, stdout=None):
        before = listing(self.dir)
        status, out, err = run(extra + self.args, self.dir, stdout)
        self.assertEqual(status, 1, (out, err))
        if stdout:
            # The console lines went to standard error, ahead of the one error line.
            self.assertEqual(err.splitlines()[0], "Scene: %s " % self.args[0])
            err = err.splitlines(True)[-1]
        self.assertEqual(err, "ombrelo-render: %s\n" % message)
        return before, out

    def test_a_folder_that_cannot_be_made_or_a_table_that_is_a_folder(self):
        blocker = self.write("plain", "a file, not a folder")
        os.mkdir(os.path.join(self.dir, "folder"))
        cases = [
            (["--export", os.path.join(blocker, "meshes"), "--no-png"],
             "Cannot make folder '%s/meshes': Not a directory" % blocker),
            (["--export", blocker, "--no-png"],
             "Cannot make folder '%s': Not a directory" % blocker),
            (["--candidates", os.path.join(self.dir, "folder"), "--no-png"],
             "Cannot write '%s/folder': Is a directory" % self.dir),
            (["--candidates", os.path.join(self.dir, "missing", "c.csv"), "--no-png"],
             "Cannot write '%s/missing/c.csv': No such file or directory" % self.dir),
            (["--candidates", "/dev/full", "--no-png"],
             "Cannot write '/dev/full': No space left on device"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                before, out = self.expect_failure(extra, message)
                self.assertEqual(listing(self.dir), before)
                if extra[0] == "--candidates" and not extra[1].startswith("/dev/"):
                    # The table's name is checked before the run reads anything (a device
                    # shows that it is full only when written).
                    self.assertEqual(out, "")
                with open(blocker) as f:
                    self.assertEqual(f.read(), "a file, not a folder")

    def test_a_mesh_name_taken_by_a_folder_stops_at_that_file(self):
        meshes = os.path.join(self.dir, "meshes")
        os.makedirs(os.path.join(meshes, "view2.ply"))
        _, out = self.expect_failure(["--export", meshes, "--no-png"],
                                     "Cannot write '%s/view2.ply': Is a directory" % meshes)
        self.assertEqual(listing(meshes), ["view1.glb", "view1.ply", "view2.ply"])
        self.assertNotIn("view2.ply", out.replace("view2.ply:", ""))

    def test_a_picture_that_cannot_be_written_keeps_its_views_meshes_out(self):
        # The meshes are written while the picture is drawn, but go into place after it.
        meshes, pictures = os.path.join(self.dir, "meshes"), os.path.join(self.dir, "pictures")
        os.makedirs(os.path.join(pictures, "view2.png"))
        _, out = self.expect_failure(["--export", meshes, "-o", pictures],
                                     "Cannot write '%s/view2.png': Is a directory" % pictures)
        self.assertEqual(listing(meshes), ["view1.glb", "view1.ply"])
        self.assertEqual(listing(pictures), ["view1.png", "view2.png"])
        self.assertEqual([line for line in out.splitlines() if line.startswith("Wrote")],
                         ["Wrote %s/view1.png" % pictures, "Wrote %s/view1.ply" % meshes,
                          "Wrote %s/view1.glb" % meshes])

    def test_standard_output_that_cannot_take_the_table(self):
        self.expect_failure(["--candidates", "-", "--no-png"],
                            "Cannot write standard output: No space left on device",
                            stdout="/dev/full")


class PageOnStandardOutput(harness.TempDirTestCase):
    """--html - as --candidates -: the page alone on standard output, the console lines on
    standard error, and no file named '-'."""

    def test_the_page_on_standard_output_is_the_pages_file(self):
        args = [self.write(n, t) for n, t in (("scene.off", SCENE), ("human.off", HUMAN),
                                              ("responses.txt", RESPONSES))] + THRESHOLDS
        status, out, err = run(["--html", "page.html"] + args, self.dir)
        self.assertEqual(status, 0, err)
        with open(os.path.join(self.dir, "page.html")) as f:
            page = f.read()
        self.assertEqual(out.splitlines()[-1], "Wrote page.html")
        before = listing(self.dir)
        status, piped, console = run(["--html", "-"] + args, self.dir)
        self.assertEqual(status, 0, console)
        self.assertEqual(piped, page)
        self.assertEqual(console.splitlines(), out.splitlines()[:-1])
        self.assertEqual(listing(self.dir), before)
        status, piped, console = run(["--html=-", "--candidates", "-"] + args, self.dir)
        self.assertEqual((status, piped), (255, ""))
        self.assertIn("cannot both go to standard output", console)


def scene_text(columns, rows):
    """A floor of columns x rows quadrangles."""
    vertices = ["%d 0 %d" % (100 * i, 100 * j) for j in range(rows + 1)
                for i in range(columns + 1)]
    faces = ["4 %d %d %d %d" % (j * (columns + 1) + i, j * (columns + 1) + i + 1,
                                (j + 1) * (columns + 1) + i + 1, (j + 1) * (columns + 1) + i)
             for j in range(rows) for i in range(columns)]
    return "OFF\n%d %d 0\n%s\n%s\n" % (len(vertices), len(faces), "\n".join(vertices),
                                       "\n".join(faces))


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    unittest.main(verbosity=2)
