"""ombrelo-render in hostile situations around its outputs, one table: a full file system, a
signal during an export, standard output full, closed or cut short, a name that would drive
the terminal, a response file that cannot be read. Each row says what the user sees, the
status, and what is on disk afterwards. Needs no display.

    /usr/bin/python3 hostile_test.py --render path/to/ombrelo-render
"""

import os
import signal
import subprocess
import time
import unittest

import harness

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)
HUMAN = "OFF\n6 5 0\n0 0 0\n300 0 0\n150 0 200\n0 -600 0\n300 -600 0\n150 -600 200\n" \
        "3 0 1 2\n3 3 5 4\n4 0 3 4 1\n4 1 4 5 2\n4 2 5 3 0\n"
RESPONSES = "3\n100 -300 200 0.25 0.95\n900 -300 800 3 0.5\n2500 -300 1500 -1.2 0.3\n"
THRESHOLDS = ["0.2", "-1", "0.4"]
PICTURES = ["view1.png", "view2.png", "view3.png"]
MESHES = sorted("view%d.%s" % (n, e) for n in (1, 2, 3) for e in ("ply", "glb"))
# A name that would clear the screen and turn the text red, with a tab and a newline.
HOSTILE_NAME = "room\x1b[2J\x1b[31m\t\n.off"
HOSTILE_SHOWN = "room\\x1b[2J\\x1b[31m\\x09\\x0a.off"


def floor(cells):
    """A floor of cells x cells quadrangles, 10 units each."""
    n = cells + 1
    vertices = ["%d 0 %d" % (10 * i, 10 * j) for j in range(n) for i in range(n)]
    faces = ["4 %d %d %d %d" % (j * n + i, j * n + i + 1, (j + 1) * n + i + 1, (j + 1) * n + i)
             for j in range(cells) for i in range(cells)]
    return "OFF\n%d %d 0\n%s\n%s\n" % (len(vertices), len(faces), "\n".join(vertices),
                                       "\n".join(faces))


def listing(folder):
    """Every name in the folder and below it, hidden ones included, relative and sorted."""
    names = []
    for root, folders, files in os.walk(folder):
        for name in folders + files:
            names.append(os.path.relpath(os.path.join(root, name), folder))
    return sorted(names)


def hidden(names):
    return [n for n in names if os.path.basename(n).startswith(".")]


class Hostile(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        self.scene = self.write("scene.off", floor(20))
        self.args = [self.scene, self.write("human.off", HUMAN),
                     self.write("responses.txt", RESPONSES)] + THRESHOLDS

    def render(self, extra, args=None, stdout=subprocess.PIPE, preexec=None):
        """Runs the renderer in the folder; (status, stdout, stderr)."""
        p = subprocess.run([RENDER] + extra + (args or self.args), cwd=self.dir,
                           stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                           preexec_fn=preexec, timeout=harness.TIMEOUT)
        out = p.stdout.decode("utf-8", "replace") if p.stdout is not None else ""
        return p.returncode, out, p.stderr.decode("utf-8", "replace")

    def test_the_console_cannot_be_written(self):
        """Standard output full or closed: the files are written all the same, one line says
        that the console could not be, and the status is 1."""
        def closed():
            os.close(1)
        rows = [
            # (situation, stdout, preexec, what the user sees on standard error)
            ("standard output on /dev/full", "/dev/full", None,
             "ombrelo-render: Cannot write standard output: No space left on device\n"),
            ("standard output closed", None, closed,
             "ombrelo-render: Cannot write standard output: Bad file descriptor\n"),
        ]
        for situation, target, preexec, seen in rows:
            with self.subTest(situation):
                out_dir = os.path.join(self.dir, situation.replace(" ", "_").replace("/", ""))
                if target:
                    with open(target, "w") as sink:
                        status, _, err = self.render(["-o", out_dir, "--export", out_dir],
                                                     stdout=sink)
                else:
                    status, _, err = self.render(["-o", out_dir, "--export", out_dir],
                                                 stdout=None, preexec=preexec)
                self.assertEqual(status, 1, err)
                self.assertEqual(err, seen)
                self.assertEqual(listing(out_dir), sorted(PICTURES + MESHES))
        # The same holds for --help and --version, which print only to standard output.
        for words in (["--help"], ["--version"]):
            with self.subTest(words=words), open("/dev/full", "w") as sink:
                status, _, err = self.render(words, args=[], stdout=sink)
                self.assertEqual(status, 1)
                self.assertEqual(err, "ombrelo-render: Cannot write standard output: No space "
                                      "left on device\n")

    def test_a_reader_that_stops_early(self):
        """| head -1: the pictures are still written; the lines head did not take are lost,
        said in one line, status 1. With the table on standard output, the table is what the
        reader asked for: it ends quietly with status 0, every other file written."""
        rows = [
            # (situation, options, status, what standard error ends with, files)
            ("console lines into | head -1", ["-o", "pictures"], 1,
             "ombrelo-render: Cannot write standard output: Broken pipe\n",
             ["pictures"] + ["pictures/" + n for n in PICTURES]),
            ("--candidates - into | head -1", ["--candidates", "-", "--export", "meshes"], 0,
             "Wrote meshes/view3.glb\n", ["meshes"] + ["meshes/" + n for n in MESHES]),
        ]
        for situation, extra, expected, tail, files in rows:
            with self.subTest(situation):
                for name in ("pictures", "meshes"):
                    subprocess.run(["rm", "-rf", os.path.join(self.dir, name)], check=True)
                # More rows than a pipe holds, so that the writer meets the closed end.
                records = "\n".join("%d -300 %d 0 0.9" % (100 * (i % 40), 100 * (i // 40))
                                    for i in range(4000))
                # A scene that takes a while to draw, so that head has gone before the
                # pictures' lines come.
                args = [self.write("wide.off", floor(150)), self.args[1],
                        self.write("many.txt", "4000\n%s\n" % records), "0.2", "-1", "0"]
                p = subprocess.Popen([RENDER] + extra + args, cwd=self.dir,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                first = p.stdout.readline()
                p.stdout.close()  # as head does after its line
                with p.stderr:
                    err = p.stderr.read().decode()
                status = p.wait(harness.TIMEOUT)
                self.assertTrue(first, err)
                self.assertEqual(status, expected, err)
                self.assertTrue(err.endswith(tail), err)
                self.assertEqual([n for n in listing(self.dir) if n.split("/")[0] in
                                  ("pictures", "meshes")], sorted(files))

    def test_a_name_with_control_characters(self):
        """Shown escaped on every console line that echoes it, read and written as it is."""
        scene = self.write(HOSTILE_NAME, floor(2))
        folder = os.path.join(self.dir, "out\x1b[1m")
        status, out, err = self.render(["-o", folder], [scene] + self.args[1:])
        self.assertEqual(status, 0, err)
        self.assertIn("Scene: %s \n" % scene.replace(HOSTILE_NAME, HOSTILE_SHOWN), out)
        shown_folder = folder.replace("\x1b", "\\x1b")
        for name in PICTURES:
            self.assertIn("Wrote %s/%s\n" % (shown_folder, name), out)
        self.assertEqual(listing(folder), PICTURES)
        self.assertNotIn("\x1b", out + err)
        # And on the error lines: a response file and an output folder that cannot be used.
        rows = [
            ([], self.args[:2] + [os.path.join(self.dir, "gone\x1b[2J.txt")] + THRESHOLDS,
             "Cannot read %s/gone\\x1b[2J.txt\nombrelo-render: No such file or directory\n"
             % self.dir),
            (["--candidates", os.path.join(self.dir, "no\x07where", "c.csv")], None,
             "ombrelo-render: Cannot write '%s/no\\x07where/c.csv': No such file or "
             "directory\n" % self.dir),
        ]
        for extra, args, seen in rows:
            with self.subTest(seen=seen):
                status, out, err = self.render(extra, args)
                self.assertEqual((status, out, err), (1, "", seen))

    def test_every_console_line_that_shows_a_path_escapes_it(self):
        """One table over every kind of output: each line that names a file shows its control
        characters, DEL included, as \\xNN, and nothing else on the console is raw."""
        name = "n\x1b[2J\x7f\x07"
        shown = "n\\x1b[2J\\x7f\\x07"
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        # A scene with a point primitive, which the PLY files leave out with a line of their own.
        scene_text = floor(2).replace("OFF\n9 4 0", "OFF\n9 5 0") + "1 0\n"
        scene = self.write(os.path.join(name, "scene.off"), scene_text)
        responses = self.write(os.path.join(name, "responses.txt"), RESPONSES)
        args = [scene, self.args[1], responses] + THRESHOLDS
        out_of = os.path.join(folder, "out")
        inputs = ["Scene: %s/%s/scene.off " % (self.dir, shown),
                  "Read %s/%s/responses.txt" % (self.dir, shown)]
        rows = [
            # (output, options, the lines naming its files)
            ("pictures", ["-o", out_of],
             ["Wrote %s/%s/out/%s" % (self.dir, shown, p) for p in PICTURES]),
            ("meshes", ["--export", out_of],
             ["Wrote %s/%s/out/%s" % (self.dir, shown, m) for m in MESHES] +
             ["%s/%s/out/view1.ply: left out 1 point primitive(s), which PLY cannot hold (their "
              "vertices are kept)" % (self.dir, shown)]),
            ("table", ["--candidates", os.path.join(folder, "c.csv")],
             ["Wrote %s/%s/c.csv" % (self.dir, shown)]),
            ("page", ["--html", os.path.join(folder, "p.html")],
             ["Wrote %s/%s/p.html" % (self.dir, shown)]),
        ]
        for output, extra, lines in rows:
            with self.subTest(output):
                status, out, err = self.render(extra, args)
                self.assertEqual(status, 0, err)
                console = (out + err).splitlines()
                for line in inputs + lines:
                    self.assertIn(line, console)
                raw = [c for c in out + err if (ord(c) < 0x20 and c != "\n") or ord(c) == 0x7f]
                self.assertEqual(raw, [], out + err)

    def test_a_response_file_that_cannot_be_read(self):
        """A batch run that cannot read its responses has failed: one line, status 1, before
        any mesh is read, and no pictures."""
        os.mkdir(os.path.join(self.dir, "a folder"))
        for responses, reason in (("missing.txt", "No such file or directory"),
                                  ("a folder", "Is a directory")):
            with self.subTest(responses):
                path = os.path.join(self.dir, responses)
                status, out, err = self.render(["-o", "pictures"],
                                               self.args[:2] + [path] + THRESHOLDS)
                self.assertEqual((status, out), (1, ""), err)
                self.assertEqual(err, "Cannot read %s\nombrelo-render: %s\n" % (path, reason))
                self.assertNotIn("pictures", os.listdir(self.dir))

    def test_a_signal_during_an_export(self):
        """SIGTERM or SIGINT at any moment of a large export: the run ends by the signal, every
        file under its final name is whole (equal to an undisturbed run's), and no temporary
        is left, whatever the moment and whether the files replace older ones."""
        self.write("big.off", floor(400))
        args = ["big.off"] + self.args[1:]
        reference = os.path.join(self.dir, "reference")
        status, _, err = self.render(["--export", reference, "-o", reference], args)
        self.assertEqual(status, 0, err)
        whole = {}
        for name in PICTURES + MESHES:
            with open(os.path.join(reference, name), "rb") as f:
                whole[name] = f.read()
        started = time.monotonic()
        subprocess.run([RENDER, "--export", "timing", "-o", "timing"] + args, cwd=self.dir,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        took = time.monotonic() - started
        interrupted = 0
        for number in (signal.SIGTERM, signal.SIGINT):
            for step in range(8):
                delay = took * step / 7
                for over_old in (False, True):
                    with self.subTest(signal=number.name, delay="%.3f s" % delay,
                                      over_old=over_old):
                        out = os.path.join(self.dir, "out")
                        subprocess.run(["rm", "-rf", out], check=True)
                        if over_old:
                            os.mkdir(out)
                            for name in whole:
                                with open(os.path.join(out, name), "wb") as f:
                                    f.write(b"old")
                        p = subprocess.Popen([RENDER, "--export", out, "-o", out] + args,
                                             cwd=self.dir, stdin=subprocess.DEVNULL,
                                             stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
                        time.sleep(delay)
                        p.send_signal(number)
                        status = p.wait(harness.TIMEOUT)
                        self.assertIn(status, (0, -number))
                        interrupted += status == -number
                        names = listing(out) if os.path.isdir(out) else []
                        self.assertEqual(hidden(names), [])
                        for name in names:
                            with open(os.path.join(out, name), "rb") as f:
                                data = f.read()
                            self.assertTrue(data == whole[name] or (over_old and data == b"old"),
                                            "%s: %d bytes, neither whole nor the old file"
                                            % (name, len(data)))
        self.assertGreater(interrupted, 4, "the signals came too late to test anything")

    def test_a_full_file_system(self):
        """A small tmpfs filled to its last block: one line naming the file that did not fit,
        status 1, nothing left on it but the filler (no partial file, no temporary)."""
        # A file system of its own, in a private mount namespace that ends with the shell,
        # which lists the folder at the end.
        try:
            probe = subprocess.run(["unshare", "-rm", "true"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        except FileNotFoundError:
            self.skipTest("no unshare")
        if probe.returncode != 0:
            self.skipTest("no private mount namespace here: %s" % probe.stderr.decode().strip())
        script = ('mount -t tmpfs -o size=64k tmpfs "$0" || exit 99; '
                  'cat /dev/zero > "$0/filler" 2>/dev/null; '
                  '"$@"; status=$?; echo "--- listing"; ls -A "$0"; exit $status')
        full = os.path.join(self.dir, "full")
        os.mkdir(full)
        rows = [
            # (the outputs asked for, the file named in the message)
            (["-o", full], "view1.png"),
            (["--export", full], "view1.ply"),
            # The table's name passes the check (an empty file needs no block); its write fails.
            (["--candidates", os.path.join(full, "c.csv")], "c.csv"),
        ]
        for extra, name in rows:
            with self.subTest(extra=extra):
                p = subprocess.run(["unshare", "-rm", "sh", "-c", script, full, RENDER] + extra
                                   + self.args, cwd=self.dir, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   timeout=harness.TIMEOUT)
                if p.returncode == 99:
                    self.skipTest("no private tmpfs here: %s" % p.stderr.decode().strip())
                out, err = p.stdout.decode(), p.stderr.decode()
                self.assertEqual(p.returncode, 1, (out, err))
                self.assertEqual(err, "ombrelo-render: Cannot write '%s/%s': No space left on "
                                      "device\n" % (full, name))
                console, listed = out.split("--- listing\n")
                self.assertEqual(listed, "filler\n")
                self.assertNotIn("Wrote", console)

if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    unittest.main(verbosity=2)
