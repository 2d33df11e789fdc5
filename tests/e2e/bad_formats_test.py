#!/usr/bin/python3
"""Hostile PLY and OBJ files: the real binary on each, under a memory limit and a timeout, as
bad_input_test.py runs it on OFF files.

Each run ends either rejected (one "Invalid PLY file" or "Invalid OBJ file" line naming the
place and the fault, status 1, before any window) or accepted (the run goes on to view 1, and
DISPLAY names a display with no server), never by a signal, a hang or exhausted memory.
The binary comes from OMBRELO_BINARY; OMBRELO_MEMORY_LIMIT is the address-space limit in bytes
(0 for none).
"""

import os
import random
import struct
import subprocess
import unittest

import harness

BINARY = os.path.abspath(os.environ.get("OMBRELO_BINARY", "build/release/Ombrelo"))
MEMORY_LIMIT = int(os.environ.get("OMBRELO_MEMORY_LIMIT", str(2 << 30)))
TIMEOUT = 20
NO_WINDOW = ("Ombrelo: cannot open a window: no X display server could be reached "
             "(set DISPLAY; ombrelo-render draws the views without one)")

QUAD = "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n"
RESPONSE = "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n"
XYZ = "property float x\nproperty float y\nproperty float z\n"
FACES = "property list uchar int vertex_indices\n"
TRIANGLE = struct.pack("<9f", 0, 0, 0, 1, 0, 0, 0, 1, 0)


def binary_ply(vertices, faces, body, vertex_props=XYZ, face_props=FACES):
    return ("ply\nformat binary_little_endian 1.0\nelement vertex %d\n%selement face %d\n%s"
            "end_header\n" % (vertices, vertex_props, faces, face_props)).encode() + body


def body_at(vertices, faces, offset=0, **props):
    """'byte N' of the body's byte offset in such a file."""
    return "byte %d" % (len(binary_ply(vertices, faces, b"", **props)) + offset)


def ascii_ply(vertices, faces, body):
    return ("ply\nformat ascii 1.0\nelement vertex %d\n%selement face %d\n%send_header\n"
            % (vertices, XYZ, faces, FACES) + body)


def garbage(head):
    rng = random.Random(13)
    return head + bytes(rng.randrange(256) for _ in range(4096))


# name, file, what the message says after "Invalid FORMAT file 'PATH', " (None: accepted).
MESHES = [
    ("PLY: two billion vertices in 36 bytes", binary_ply(2**31 - 1, 0, TRIANGLE),
     "PLY", body_at(2**31 - 1, 0) + ": the header announces 2147483647 vertices of at least 12 bytes"),
    ("PLY: more vertices than CImg counts", binary_ply(2**32, 0, TRIANGLE),
     "PLY", "line 3: the vertex count 4294967296 is too large"),
    ("PLY: two billion faces", binary_ply(3, 2 * 10**9, TRIANGLE + b"\x03\x00"),
     "PLY", body_at(3, 2 * 10**9, 36) + ": the header announces 2000000000 face elements"),
    ("PLY: a list longer than the file", binary_ply(3, 1, TRIANGLE + b"\xff\x00\x00"),
     "PLY", body_at(3, 1, 36) + ": face 1 of 1: the list 'vertex_indices' of 255 items runs past the end"),
    ("PLY: truncated vertices", binary_ply(3, 1, TRIANGLE[:30]),
     "PLY", body_at(3, 1) + ": the header announces 3 vertices of at least 12 bytes"),
    ("PLY: NaN coordinate", binary_ply(3, 0, TRIANGLE[:8] + struct.pack("<f", float("nan"))
                                       + TRIANGLE[12:]),
     "PLY", body_at(3, 0) + ": vertex 1 of 3: a coordinate is not a finite float"),
    ("PLY: unknown type", binary_ply(1, 0, b"", vertex_props="property half x\n"),
     "PLY", "line 4: unknown type 'half'"),
    ("PLY: no z", binary_ply(1, 0, b"", vertex_props="property float x\nproperty float y\n"),
     "PLY", "line 3: the vertex element has no property 'z'"),
    ("PLY: ascii count of two billion", ascii_ply(2 * 10**9, 0, "0 0 0\n"),
     "PLY", "line 10: the header announces 2000000000 vertices"),
    ("PLY: ascii infinity", ascii_ply(3, 1, "0 0 0\n1 0 inf\n0 1 0\n3 0 1 2\n"),
     "PLY", "line 11: vertex 2 of 3: coordinate 'inf' is not a finite float"),
    ("PLY: binary garbage", garbage(b"ply\nformat binary_little_endian 1.0\n"), "PLY", "line "),
    # A header of many elements is read in linear time.
    ("PLY: 200000 empty elements",
     "ply\nformat ascii 1.0\n" + "".join("element e%d 0\n" % i for i in range(200000))
     + "element vertex 3\n" + XYZ + "element face 1\n" + FACES + "end_header\n"
     + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", "PLY", None),
    ("PLY: faces of 0, 2 and 9 indices", ascii_ply(3, 4, "0 0 0\n1 0 0\n0 1 0\n0\n2 0 1\n"
                                                   "9 0 1 2 0 1 2 0 1 2\n3 0 1 2\n"),
     "PLY", None),
    ("OBJ: index before the first vertex", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 -4\n",
     "OBJ", "line 4: face index -4 reaches before the first vertex (3 read so far)"),
    ("OBJ: index 0", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 0 1 2\n",
     "OBJ", "line 4: face index 0 (OBJ counts vertices from 1)"),
    ("OBJ: coordinate beyond float", "v 0 0 0\nv 1e39 0 0\n",
     "OBJ", "line 2: vertex coordinate '1e39' is not a finite float"),
    ("OBJ: every corner form", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvn 0 0 1\n"
     "f 1 2 3\nf 1/1 2/1 3/1\nf 1//1 3//1 4//1\nf -4/1/1 -2/1/1 -1/1/1\n", "OBJ", None),
]

# Read as other readers read them, with one warning: name, file, format, the warning.
WARNED = [
    ("PLY: bytes after the last element", binary_ply(2, 0, TRIANGLE), "PLY",
     "PLY file '%s', " + body_at(2, 0, 24) + ": what follows the last element is ignored (12 bytes)"),
    ("PLY: a line end after the last element", binary_ply(3, 0, TRIANGLE + b"\n"), "PLY",
     "PLY file '%s', " + body_at(3, 0, 36) + ": what follows the last element is ignored (1 byte)"),
    ("OBJ: a face without corners", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf\nf 1 2 3\n", "OBJ",
     "Mesh file '%s': 1 face of 0 or more than 8 indices skipped (CImg's primitives hold 1 to 8)"),
]

HUMAN_ONLY = [
    ("PLY: index at the vertex count", binary_ply(3, 1, TRIANGLE + struct.pack("<B3i", 3, 0, 1, 3)),
     "PLY", body_at(3, 1, 36 + 1 + 8) + ": face 1 of 1: index 3 names no vertex (the file has 3)"),
    ("OBJ: index past the vertices", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
     "OBJ", "line 4: face index 4 names no vertex (the file has 3)"),
]




class BadFormatsTest(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.quad = self.write("quad.off", QUAD)
        self.response = self.write("response.txt", RESPONSE)
        self.display = harness.free_display_name()

    def run_binary(self, scene, human):
        command = [BINARY, scene, human, self.response, "0", "-1", "0.5"]
        if MEMORY_LIMIT:
            command = ["prlimit", "--as=%d" % MEMORY_LIMIT, "--"] + command
        try:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                                    env=dict(os.environ, DISPLAY=self.display),
                                    cwd=self.dir, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("no end within %d s: a hang" % TIMEOUT)
        err = result.stderr.decode(errors="replace")
        self.assertGreaterEqual(result.returncode, 0, "ended by a signal\n" + err)
        self.assertNotIn("Sanitizer", err)
        return result.returncode, result.stdout.decode(errors="replace"), err

    def check(self, status, out, err, path, kind, what, lines_before):
        self.assertEqual(status, 1, err)
        if what is None:
            self.assertEqual(err.splitlines()[-1], NO_WINDOW, err)
            self.assertGreaterEqual(len(out.splitlines()), 3, out)
            return
        message = "[CImg] *** CImgIOException *** Invalid %s file '%s', %s" % (kind, path, what)
        error_lines = [line for line in err.splitlines() if line]
        self.assertEqual(len(error_lines), 1, err)
        self.assertTrue(error_lines[0].startswith(message), err)
        self.assertEqual(out.splitlines(), lines_before)

    def test_bad_files_as_scene_and_as_human(self):
        for name, data, kind, what in MESHES:
            path = self.write("mesh." + kind.lower(), data)
            with self.subTest(name, position="scene"):
                self.check(*self.run_binary(path, self.quad), path, kind, what, [])
            with self.subTest(name, position="human"):
                self.check(*self.run_binary(self.quad, path), path, kind, what,
                           ["Scene: %s " % self.quad, "Scene vertices: 4 "])

    def test_files_read_with_one_warning(self):
        for name, data, kind, warning in WARNED:
            path = self.write("mesh." + kind.lower(), data)
            for position, scene, human in (("scene", path, self.quad), ("human", self.quad, path)):
                with self.subTest(name, position=position):
                    status, out, err = self.run_binary(scene, human)
                    self.check(status, out, err, path, kind, None, None)
                    warnings = [line for line in err.splitlines() if "Warning" in line]
                    self.assertEqual(warnings, ["[CImg] *** Warning ***" + warning % path + "."],
                                     err)

    def test_human_indices_bounded(self):
        for name, data, kind, what in HUMAN_ONLY:
            path = self.write("human." + kind.lower(), data)
            with self.subTest(name):
                self.check(*self.run_binary(self.quad, path), path, kind, what,
                           ["Scene: %s " % self.quad, "Scene vertices: 4 "])


if __name__ == "__main__":
    unittest.main(verbosity=2)
