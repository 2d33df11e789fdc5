#!/usr/bin/python3
"""Hostile reading: files that change, streams that never end, paths that cannot be read.

One table, each row the situation, what the user sees on standard error, the status and what
is on disk afterwards. The real binary runs as bad_input_test.py runs it: DISPLAY names a
display with no server, so a run that reads all its inputs ends with the "cannot open a
window" line and status 1 after every console line, and a refusal ends before it. The binary
comes from OMBRELO_BINARY; the cut during the read from the tests' own build of it,
OMBRELO_CUTTING_BINARY (OMBRELO_TEST_CUT_AFTER_FIRST_READ names the file it cuts after its
first read). OMBRELO_MEMORY_LIMIT is the address-space limit in bytes (0 for none, as in a
sanitizer build).
"""

import os
import subprocess
import threading
import unittest

import harness

BINARY = os.path.abspath(os.environ.get("OMBRELO_BINARY", "build/release/Ombrelo"))
CUTTING_BINARY = os.path.abspath(os.environ.get("OMBRELO_CUTTING_BINARY",
                                                "build/release/tests/e2e/ombrelo_cut_on_read"))
MEMORY_LIMIT = int(os.environ.get("OMBRELO_MEMORY_LIMIT", str(2 << 30)))
# Far below what reading a 2 GB file whole, or an endless stream, would take.
SMALL_LIMIT = 512 << 20
TIMEOUT = 20
NO_WINDOW = ("Ombrelo: cannot open a window: no X display server could be reached "
             "(set DISPLAY; ombrelo-render draws the views without one)")
IO = "[CImg] *** CImgIOException *** "

TRIANGLE = "OFF\n3 1 0\n0 0 0\n10 0 0\n0 20 0\n3 0 1 2\n"
RESPONSE = "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n"
FIRST_READ = 64 << 10  # the first bytes of a mesh read before its format is told


def long_off():
    """A scene far longer than the first read, so that a cut after it leaves most unread."""
    lines = ["OFF", "40000 0 0"] + ["%d 1.5 -2.25" % i for i in range(40000)]
    return "\n".join(lines) + "\n"


def long_response():
    return "40000\n" + "".join("%d 855 %d 0.5 0.75\n" % (i, i) for i in range(40000))


class HostileReadingTest(harness.TempDirTestCase):
    def setUp(self):
        super().setUp()
        self.display = harness.free_display_name()
        self.scene = self.write("scene.off", TRIANGLE)
        self.human = self.write("human.off", TRIANGLE)
        self.response = self.write("response.txt", RESPONSE)

    def run_binary(self, scene, human, response, limit=None, env=None, stdin=None):
        binary = CUTTING_BINARY if env and "OMBRELO_TEST_CUT_AFTER_FIRST_READ" in env else BINARY
        command = [binary, scene, human, response, "0", "-1", "0.5"]
        limit = MEMORY_LIMIT if limit is None else limit
        if MEMORY_LIMIT and limit:
            command = ["prlimit", "--as=%d" % limit, "--"] + command
        try:
            result = subprocess.run(command, capture_output=True, cwd=self.dir, timeout=TIMEOUT,
                                    stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                    env=dict(os.environ, DISPLAY=self.display, **(env or {})))
        except subprocess.TimeoutExpired:
            self.fail("no end within %d s" % TIMEOUT)
        err = result.stderr.decode(errors="replace")
        self.assertGreaterEqual(result.returncode, 0, "ended by a signal\n" + err)
        self.assertNotIn("out of memory", err)
        self.assertNotIn("Sanitizer", err)
        return result.returncode, result.stdout.decode(errors="replace"), err

    def listing(self):
        return {name: os.path.getsize(os.path.join(self.dir, name))
                for name in os.listdir(self.dir) if os.path.isfile(os.path.join(self.dir, name))}

    def assert_row(self, run, sees, reads_on, on_disk=None):
        """sees: the one error line (refused) or the line before NO_WINDOW (read on)."""
        before = self.listing()
        status, out, err = run()
        lines = [line for line in err.splitlines() if line]
        self.assertEqual(status, 1, err)
        if reads_on:
            # CImg's own report of the missing display comes before ours.
            lines = [line for line in lines if "CImgDisplayException" not in line]
            self.assertEqual(lines, ([sees] if sees else []) + [NO_WINDOW])
            self.assertIn("Human vertices: ", out)
        else:
            self.assertEqual(lines, [sees])
            self.assertNotIn(NO_WINDOW, err)
        after = self.listing()
        # Nothing is written: the same files, of the same sizes, but what the row cut.
        expected = dict(before, **(on_disk or {}))
        self.assertEqual(after, expected)
        return out

    def test_hostile_reading(self):
        cut_scene = self.write("cut.off", long_off())
        cut_response = self.write("cut.txt", long_response())
        sparse = self.write("sparse.off", "garbage here\n")
        os.truncate(sparse, 2 << 30)  # 2 GB that take no disk
        folder = os.path.join(self.dir, "folder")
        os.mkdir(folder)
        loop = os.path.join(self.dir, "loop.off")
        os.symlink(loop, loop)
        missing = os.path.join(self.dir, "missing.off")
        locked = self.write("locked.off", TRIANGLE)
        os.chmod(locked, 0)
        fifo = os.path.join(self.dir, "fifo.off")
        os.mkfifo(fifo)

        def endless_writer(path, data):
            """Writes data into the FIFO until the reader goes away."""
            def write():
                try:
                    with open(path, "wb") as f:
                        while True:
                            f.write(data)
                except (BrokenPipeError, OSError):
                    pass
            thread = threading.Thread(target=write, daemon=True)
            thread.start()
            return thread

        def cut(path):
            return {"OMBRELO_TEST_CUT_AFTER_FIRST_READ": path}

        rows = [
            # situation, run, what the user sees, reads on, what is on disk afterwards
            ("a scene cut during the read",
             lambda: self.run_binary(cut_scene, self.human, self.response, env=cut(cut_scene)),
             IO + "Invalid mesh file '%s', it changed while it was being read." % cut_scene,
             False, {"cut.off": FIRST_READ}),
            ("a response file cut during the read",
             lambda: self.run_binary(self.scene, self.human, cut_response,
                                     env=cut(cut_response)),
             IO + "Cannot read response file '%s', it changed while it was being read."
             % cut_response, False, {"cut.txt": 64 << 10}),
            ("/dev/zero as the scene",
             lambda: self.run_binary("/dev/zero", self.human, self.response, limit=SMALL_LIMIT),
             IO + "Invalid mesh file '/dev/zero', line 1: '" + "\\x00" * 10 + "...' opens "
             "neither an OFF, a PLY nor an OBJ file.", False),
            ("/dev/urandom as the human",
             lambda: self.run_binary(self.scene, "/dev/urandom", self.response,
                                     limit=SMALL_LIMIT),
             IO + "Invalid mesh file '/dev/urandom', line ", False),
            ("/dev/zero as the response file: no count, no hypotheses",
             lambda: self.run_binary(self.scene, self.human, "/dev/zero", limit=SMALL_LIMIT),
             "Ombrelo: warning: response file '/dev/zero', line 1: '" + "\\x00" * 10 + "...' "
             "is not a record count; no hypotheses were read", True),
            ("a FIFO fed garbage without end",
             lambda: (endless_writer(fifo, b"\x01garbage" * 4096),
                      self.run_binary(fifo, self.human, self.response, limit=SMALL_LIMIT))[1],
             IO + "Invalid mesh file '%s', line 1: '\\x01garbage\\x01garbage\\x01garbage"
             "\\x01gar...' opens neither an OFF, a PLY nor an OBJ file." % fifo, False),
            ("a FIFO holding a mesh",
             lambda: (endless_writer_once(fifo, TRIANGLE.encode()),
                      self.run_binary(fifo, self.human, self.response))[1],
             None, True),
            ("a sparse 2 GB file whose first line is garbage",
             lambda: self.run_binary(sparse, self.human, self.response, limit=SMALL_LIMIT),
             IO + "Invalid mesh file '%s', line 1: 'garbage' opens neither an OFF, a PLY nor "
             "an OBJ file." % sparse, False),
            ("a directory as the response file",
             lambda: self.run_binary(self.scene, self.human, folder),
             "Cannot read %s" % folder, True),
            ("a missing response file",
             lambda: self.run_binary(self.scene, self.human, os.path.join(self.dir, "none.txt")),
             "Cannot read %s" % os.path.join(self.dir, "none.txt"),
             True),
            ("a missing scene",
             lambda: self.run_binary(missing, self.human, self.response),
             IO + "Failed to open file '%s' (No such file or directory)." % missing, False),
            ("a loop of links as the human",
             lambda: self.run_binary(self.scene, loop, self.response),
             IO + "Failed to open file '%s' (Too many levels of symbolic links)." % loop, False),
        ]
        if os.geteuid() != 0:  # root reads a file whatever its permissions
            rows.append(("a scene without read permission",
                         lambda: self.run_binary(locked, self.human, self.response),
                         IO + "Failed to open file '%s' (Permission denied)." % locked, False))
        for situation, run, sees, reads_on, *on_disk in rows:
            with self.subTest(situation):
                if sees is not None and sees.endswith("line "):
                    # Random bytes: the token quoted is the stream's own.
                    status, out, err = run()
                    self.assertEqual(status, 1, err)
                    lines = [line for line in err.splitlines() if line]
                    self.assertEqual(len(lines), 1, err)
                    self.assertTrue(lines[0].startswith(sees), err)
                    continue
                self.assert_row(run, sees, reads_on, *on_disk)


def endless_writer_once(path, data):
    """Writes data into the FIFO once, then closes it: a mesh on a pipe."""
    def write():
        with open(path, "wb") as f:
            f.write(data)
    thread = threading.Thread(target=write, daemon=True)
    thread.start()
    return thread


if __name__ == "__main__":
    unittest.main()
