#!/usr/bin/python3
"""Hostile input: the real binary on each bad file, under a memory limit and a timeout.

Each run ends in one of two ways, and never by a signal, a hang or an exhausted memory:
- rejected: a clean message on standard error and status 1, before any window;
- accepted: the run goes on to view 1. DISPLAY names a display with no server, so an accepted
  input ends with the "cannot open a window" line and status 1 after every console line.
The binary comes from OMBRELO_BINARY; OMBRELO_MEMORY_LIMIT is the address-space limit in bytes
(0 for none, as in a sanitizer build, whose shadow memory needs far more address space).
"""

import os
import random
import subprocess
import unittest

import harness

BINARY = os.path.abspath(os.environ.get("OMBRELO_BINARY", "build/release/Ombrelo"))
MEMORY_LIMIT = int(os.environ.get("OMBRELO_MEMORY_LIMIT", str(2 << 30)))
TIMEOUT = 20
NO_WINDOW = ("Ombrelo: cannot open a window: no X display server could be reached "
             "(set DISPLAY; ombrelo-render draws the views without one)")

QUAD = "OFF\n4 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2 1.0 0.0 0.0\n3 0 2 3\n"
TRIANGLE = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n"
RESPONSE = "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n"


def face(n):
    return " ".join(str(i) for i in [n] + list(range(n))) + "\n"




def binary_garbage():
    rng = random.Random(8)
    return bytes(rng.randrange(256) for _ in range(4096))


# Meshes: name, text (str or bytes), the fault of the reader's message, or None when the file
# is well-formed and the run goes on, and the format the message names ("mesh" when the format
# itself cannot be told).
MESHES = [
    ("empty file", "", "the file is empty; an OFF, PLY or OBJ header is missing", "mesh"),
    ("comments alone", "# a\n\n# b\n", "it holds no mesh data, only blank lines and comments",
     "mesh"),
    ("binary garbage", binary_garbage(), "line ", "mesh"),
    ("OFF alone", "OFF", "line 2: the file ends before the vertex and face counts"),
    ("vertex section shorter than the count", "OFF\n3 1 0\n",
     "line 3: the file ends where vertex 1 of 3 is expected"),
    ("counts on the header line, no vertices", "OFF 8 6 0\n",
     "line 2: the file ends where vertex 1 of 8 is expected"),
    ("counts glued to the header", "OFF8 6 0\n", "line 1: 'OFF8' is not the OFF header"),
    ("count above 2^32", "OFF\n1000000000000 1 0\n0 0 0\n",
     "line 2: the vertex count '1000000000000' does not fit in 32 bits"),
    ("negative count", "OFF\n-1 1 0\n0 0 0\n", "line 2: the vertex count '-1' is not a whole number"),
    # Tens of GiB for CImg's reader, which allocates the count before reading.
    ("count of two billion", "OFF\n2000000000 1 0\n0 0 0\n",
     "line 4: the file ends where vertex 2 of 2000000000 is expected"),
    ("NaN coordinate", "OFF\n3 1 0\n0 0 0\nnan 0 0\n0 1 0\n3 0 1 2\n",
     "line 4: vertex 2 of 3: coordinate 'nan' is not a finite number"),
    ("infinite coordinate", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 inf\n3 0 1 2\n",
     "line 5: vertex 3 of 3: coordinate 'inf' is not a finite number"),
    ("face of 8 with 7 indices", "OFF\n8 1 0\n" + "0 0 0\n" * 8 + "8 0 1 2 3 4 5 6\n",
     "line 11: face 1 of 1 announces 8 indices but holds 7"),
    ("index -1", TRIANGLE + "3 0 -1 2\n", "line 6: face 1 of 1: index '-1' is negative"),
    # Faces CImg skips with a warning (0, 1000 indices) stay skipped.
    ("faces of 0, 1 and 2 indices", "OFF\n3 3 0\n0 0 0\n1 0 0\n0 1 0\n0\n1 0\n2 0 1\n", None),
    ("face of 1000 indices", "OFF\n1000 2 0\n" + "0 0 0\n" * 1000 + face(1000) + "3 0 1 2\n", None),
    # Valid files CImg's reader misreads (or, on the first, loops forever on), read now.
    ("leading newline", "\n" + QUAD, None),
    ("counts on the header line", QUAD.replace("OFF\n4 2 0", "OFF 4 2 0"), None),
    ("line longer than 255", "OFF\n2 0 0\n0 0 0 # " + "x" * 300 + "\n1 1 1\n", None),
    ("comment among the faces", TRIANGLE.replace("3 1 0", "3 2 0") + "3 0 1 2\n# c\n3 2 1 0\n", None),
    ("comments glued to numbers, CR-LF", "COFF\r\n3 1 0\r\n0 0 0 1 0 0#red\r\n1 0 0\r\n"
     "0 1 0\r\n3 0 1 2 1 0 0#red\r\n", None),
    ("NOFF", "NOFF\n3 1 0\n0 0 0 0 0 1\n1 0 0 0 0 1\n0 1 0 0 0 1\n3 0 1 2\n", None),
]

# Read as other readers read them, with one warning: name, text, the warning after
# "OFF file 'PATH', ".
WARNED = [
    ("more faces than counted", TRIANGLE + "3 0 1 2\n3 2 1 0\n",
     "line 7: the counts announce 1 face; what follows them is ignored (1 line)"),
]

# The human alone: an index at or above its vertex count would point into another copy.
HUMAN_ONLY = [
    ("human index at the vertex count", TRIANGLE + "3 0 1 3\n",
     "line 6: face 1 of 1: index 3 names no vertex (the file has 3)"),
]

# Response files: name, text (None: the file does not exist), the score range line expected
# (None: not pinned, the run must only go on).
# Response files, hostile ones among them, are in responses_test.py.


class BadInputTest(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.scene = self.write("scene.off", QUAD)
        self.human = self.write("human.off", QUAD)
        self.response = self.write("response.txt", RESPONSE)
        self.display = harness.free_display_name()

    def run_binary(self, scene, human, response, stdin=subprocess.DEVNULL):
        command = [BINARY, scene, human, response, "0", "-1", "0.5"]
        if MEMORY_LIMIT:
            command = ["prlimit", "--as=%d" % MEMORY_LIMIT, "--"] + command
        env = dict(os.environ, DISPLAY=self.display)
        try:
            result = subprocess.run(command, stdin=stdin, capture_output=True, env=env,
                                    cwd=self.dir, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("no end within %d s: a hang" % TIMEOUT)
        out = result.stdout.decode(errors="replace")
        err = result.stderr.decode(errors="replace")
        self.assertGreaterEqual(result.returncode, 0, "ended by a signal\n" + err)
        self.assertNotIn("out of memory", err)
        self.assertNotIn("Sanitizer", err)
        return result.returncode, out, err

    def assert_rejected(self, status, out, err, path, what, lines_before, kind="OFF"):
        self.assertEqual(status, 1, err)
        message = "[CImg] *** CImgIOException *** Invalid %s file '%s', %s" % (kind, path, what)
        error_lines = [line for line in err.splitlines() if line]
        self.assertEqual(len(error_lines), 1, err)
        self.assertTrue(error_lines[0].startswith(message), err)
        self.assertNotIn(NO_WINDOW, err)
        self.assertEqual(out.splitlines(), lines_before)

    def assert_accepted(self, status, out, err, scene=None, human=None):
        self.assertEqual(status, 1, err)
        self.assertEqual(err.splitlines()[-1], NO_WINDOW, err)
        lines = out.splitlines()
        self.assertGreaterEqual(len(lines), 3, out)
        self.assertTrue(lines[0].startswith("Scene: "))
        self.assertTrue(lines[1].startswith("Scene vertices: "))
        self.assertTrue(lines[2].startswith("Human vertices: "))
        return lines

    def scene_lines(self, path, vertices):
        return ["Scene: %s " % path, "Scene vertices: %d " % vertices]

    def test_bad_meshes(self):
        for entry in MESHES:
            name, text, what, kind = (entry + ("OFF",))[:4]
            path = self.write("bad.off", text)
            with self.subTest(name, position="scene"):
                status, out, err = self.run_binary(path, self.human, self.response)
                if what is None:
                    self.assert_accepted(status, out, err)
                else:
                    self.assert_rejected(status, out, err, path, what, [], kind)
            with self.subTest(name, position="human"):
                status, out, err = self.run_binary(self.scene, path, self.response)
                if what is None:
                    self.assert_accepted(status, out, err)
                else:
                    self.assert_rejected(status, out, err, path, what, self.scene_lines(self.scene, 4),
                                         kind)

    def test_files_read_with_one_warning(self):
        for name, text, warning in WARNED:
            path = self.write("long.off", text)
            for position, scene, human in (("scene", path, self.human),
                                           ("human", self.scene, path)):
                with self.subTest(name, position=position):
                    status, out, err = self.run_binary(scene, human, self.response)
                    self.assert_accepted(status, out, err)
                    warnings = [line for line in err.splitlines() if "Warning" in line]
                    self.assertEqual(warnings, ["[CImg] *** Warning ***OFF file '%s', %s."
                                                % (path, warning)], err)

    def test_human_indices_bounded_scene_left_to_the_viewer(self):
        for name, text, what in HUMAN_ONLY:
            path = self.write("stray.off", text)
            with self.subTest(name, position="human"):
                status, out, err = self.run_binary(self.scene, path, self.response)
                self.assert_rejected(status, out, err, path, what, self.scene_lines(self.scene, 4))
            with self.subTest(name, position="scene"):
                # The viewer refuses the scene before view 1 opens: every console line, then
                # CImg's report, and no window.
                status, out, err = self.run_binary(path, self.human, self.response)
                self.assertEqual(status, 1, err)
                self.assertEqual(len(out.splitlines()), 5, out)
                self.assertIn("CImgArgumentException", err)
                self.assertIn("invalid vertex indices", err)
                self.assertNotIn(NO_WINDOW, err)

    def test_a_valid_mesh_beyond_the_memory_limit_is_refused_not_awaited(self):
        # 24 MB of binary PLY make 12 M point primitives, each two CImg images: far more than
        # the limit leaves. The refusal must come, with its figures, and never a wait on a
        # failed allocation's report.
        if not MEMORY_LIMIT:
            self.skipTest("no memory limit in this build")
        faces = 12_000_000
        header = ("ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                  "property float y\nproperty float z\nelement face %d\n"
                  "property list uchar uchar vertex_indices\nend_header\n" % faces)
        path = self.write("points.ply", header.encode() + bytes(12) + b"\x01\x00" * faces)
        for position, scene, human in (("scene", path, self.human), ("human", self.scene, path)):
            with self.subTest(position=position):
                status, out, err = self.run_binary(scene, human, self.response)
                self.assertEqual(status, 1, err)
                lines = [line for line in err.splitlines() if line]
                self.assertEqual(len(lines), 1, err)
                self.assertIn(" would need ", lines[0])
                self.assertIn(" are available", lines[0])

    def test_paths_that_are_not_mesh_files(self):
        with self.subTest("directory"):
            status, out, err = self.run_binary(self.dir, self.human, self.response)
            self.assert_rejected(status, out, err, self.dir, "it is a directory", [], "mesh")
        with self.subTest("missing file"):
            missing = os.path.join(self.dir, "missing.off")
            status, out, err = self.run_binary(missing, self.human, self.response)
            self.assertEqual(status, 1, err)
            self.assertIn("Failed to open file '%s'" % missing, err)
            self.assertEqual(out, "")
        with self.subTest("- with an empty standard input"):
            status, out, err = self.run_binary("-", self.human, self.response)
            self.assert_rejected(status, out, err, "-", "the file is empty", [], "mesh")
        with self.subTest("- with standard input closed"):
            command = [BINARY, "-", self.human, self.response, "0", "-1", "0.5"]
            if MEMORY_LIMIT:
                command = ["prlimit", "--as=%d" % MEMORY_LIMIT, "--"] + command
            result = subprocess.run(["/bin/sh", "-c", 'exec "$@" <&-', "sh"] + command,
                                    capture_output=True, env=dict(os.environ, DISPLAY=self.display),
                                    timeout=TIMEOUT)
            self.assert_rejected(result.returncode, result.stdout.decode(), result.stderr.decode(),
                                 "-", "it cannot be read (Bad file descriptor)", [], "mesh")
        with self.subTest("- with a mesh on standard input"):
            with open(self.scene, "rb") as stdin:
                status, out, err = self.run_binary("-", self.human, self.response, stdin=stdin)
            lines = self.assert_accepted(status, out, err)
            self.assertEqual(lines[:2], self.scene_lines("-", 4))


if __name__ == "__main__":
    unittest.main()
