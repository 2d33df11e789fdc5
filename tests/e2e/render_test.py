"""ombrelo-render as a user runs it: bad arguments, no display, and its front pictures against
screenshots of Ombrelo's windows.

    /usr/bin/python3 render_test.py --binary path/to/Ombrelo --render path/to/ombrelo-render
"""

import os
import subprocess
import unittest

import numpy as np

import harness

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")

USAGE = ("Usage: ombrelo-render [-o DIR] [--size WxH] [--view front|top] [--legend] "
         "[--export DIR] [--candidates FILE] [--html FILE] [--heat-radius R] "
         "[--annotations FILE] [--match-tolerance X,Y,Z] [--match-angle RAD|any] "
         "[--metrics FILE] [--no-png] "
         "scene.off human.off response.txt min_thres max_thres cand_thres")


def grid(vertices, faces, origin, u, v, cells):
    """A rectangle origin + s*u + t*v of cells x cells quads, two triangles each."""
    base = len(vertices)
    for j in range(cells + 1):
        for i in range(cells + 1):
            vertices.append([origin[k] + (u[k] * i + v[k] * j) / cells for k in range(3)])
    for j in range(cells):
        for i in range(cells):
            a = base + j * (cells + 1) + i
            faces.append((a, a + 1, a + cells + 2))
            faces.append((a, a + cells + 2, a + cells + 1))


def off_text(vertices, faces):
    lines = ["OFF", "%d %d 0" % (len(vertices), len(faces))]
    lines += ["%g %g %g" % tuple(v) for v in vertices]
    lines += ["%d %s" % (len(f), " ".join(map(str, f))) for f in faces]
    return "\n".join(lines) + "\n"


def room():
    """A back wall, a floor and a low block, off the origin and not cubic, so that centring and
    scale both matter; y points down, the floor is y = 0."""
    vertices, faces = [], []
    grid(vertices, faces, (-300, -900, 1200), (1500, 0, 0), (0, 900, 0), 12)
    grid(vertices, faces, (-300, 0, -200), (1500, 0, 0), (0, 0, 1400), 12)
    grid(vertices, faces, (700, -400, 300), (300, 0, 0), (0, 400, 0), 3)   # block, front
    grid(vertices, faces, (700, -400, 300), (300, 0, 0), (0, 0, 300), 3)   # block, top
    return off_text(vertices, faces)


# A wedge-shaped figure, 120 x 300 x 80, so that its heading shows.
HUMAN = off_text([(0, 0, 0), (120, 0, 0), (60, 0, 80), (0, -300, 0), (120, -300, 0),
                  (60, -300, 80)],
                 [(0, 1, 2), (3, 5, 4), (0, 3, 4, 1), (1, 4, 5, 2), (2, 5, 3, 0)])

# Three candidates in the room and one beyond its right end, which widens view 3's bounding
# box and so its scale; a weak one below cand_thres only colours the heat map.
RESPONSES = """5
100 -150 1100 0 0.95
600 -150 500 1.2 0.8
1000 -550 400 2.5 0.6
1500 -150 800 0.4 0.7
200 -150 200 0 0.3
"""

ARGS = ["room.off", "human.off", "responses.txt", "0.1", "-1", "0.5"]


def describe(difference):
    ys, xs = np.nonzero(difference)
    return "%d pixels differ, within x %d..%d, y %d..%d" % (
        len(xs), xs.min(), xs.max(), ys.min(), ys.max())


class RenderArguments(harness.TempDirTestCase):
    """The renderer alone; no display server anywhere."""

    def setUp(self):
        super().setUp()
        for name, text in (("room.off", room()), ("human.off", HUMAN),
                           ("responses.txt", RESPONSES)):
            self.write(name, text)

    def pictures(self):
        found = []
        for folder, _, files in os.walk(self.dir):
            found += [os.path.join(folder, f) for f in files if f.endswith(".png")]
        return found

    def test_bad_argument_gives_usage_and_writes_nothing(self):
        cases = [
            ARGS[:5],
            ["--size", "640"] + ARGS,
            ["--size", "0x480"] + ARGS,
            ["--view", "side"] + ARGS,
            ["--frobnicate"] + ARGS,
            ARGS + ["-o"],
            ["--heat-radius", "0"] + ARGS,
            ["--heat-radius", "-500"] + ARGS,
            ["--heat-radius=inf"] + ARGS,
            ["--heat-radius", "nan"] + ARGS,
            ["--heat-radius", "1e-30"] + ARGS,
            ["--heat-radius", "half a metre"] + ARGS,
            ["--heat-radius", "0,5"] + ARGS,
        ]
        for args in cases:
            with self.subTest(args=args):
                status, out, err = harness.run(RENDER, args, self.dir)
                self.assertEqual(status, 255)
                self.assertEqual(out, "")
                lines = err.splitlines()
                self.assertEqual(len(lines), 2, err)
                self.assertTrue(lines[0].startswith("ombrelo-render: "), err)
                self.assertEqual(lines[1], USAGE)
                self.assertEqual(self.pictures(), [])

    def test_help_and_version(self):
        status, out, err = harness.run(RENDER, ["--help"], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines()[0], USAGE)
        for option in ("-o DIR", "--size WxH", "--view front|top", "--legend", "--version"):
            self.assertIn(option, out)
        status, out, err = harness.run(RENDER, ["--version"], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, r"^ombrelo-render \d+\.\d+\.\d+\n$")

    def test_needs_no_display(self):
        needed = subprocess.run(["readelf", "-d", RENDER], check=True, stdout=subprocess.PIPE,
                                universal_newlines=True).stdout
        self.assertNotIn("libX11", needed)
        for display in (None, harness.free_display_name()):
            with self.subTest(display=display):
                out_dir = os.path.join(self.dir, "out-%s" % (display or "unset"))
                status, out, err = harness.run(RENDER, ["-o", out_dir] + ARGS, self.dir,
                                               display=display)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.splitlines()[-3:],
                                 ["Wrote %s/view%d.png" % (out_dir, n) for n in (1, 2, 3)])
                for n in (1, 2, 3):
                    self.assertEqual(harness.read_png(os.path.join(out_dir, "view%d.png" % n)).shape,
                                     (480, 640, 3))

    def test_heat_radius(self):
        """--heat-radius 500 is the default, byte for byte; another radius changes view 2 alone,
        and the page holds the radius it was written with."""
        runs = {}
        for name, extra in (("default", []), ("500", ["--heat-radius", "500"]),
                            ("metre", ["--heat-radius=1000"])):
            out = os.path.join(self.dir, name)
            status, _, err = harness.run(
                RENDER, ["-o", out, "--export", out, "--candidates", os.path.join(out, "c.csv"),
                         "--html", os.path.join(out, "page.html")] + extra + ARGS, self.dir)
            self.assertEqual(status, 0, err)
            runs[name] = {}
            for f in sorted(os.listdir(out)):
                with open(os.path.join(out, f), "rb") as file:
                    runs[name][f] = file.read()
        self.assertEqual(runs["500"], runs["default"])
        changed = {f for f in runs["default"] if runs["default"][f] != runs["metre"][f]}
        self.assertEqual(changed, {"view2.png", "view2.ply", "view2.glb", "page.html"})
        self.assertIn(b'"heatRadius":500,', runs["default"]["page.html"])
        self.assertIn(b'"heatRadius":1000,', runs["metre"]["page.html"])

    def test_unwritable_folder_fails(self):
        blocker = os.path.join(self.dir, "file")
        with open(blocker, "w") as f:
            f.write("not a folder")
        status, out, err = harness.run(RENDER, ["-o", os.path.join(blocker, "out")] + ARGS,
                                       self.dir)
        self.assertEqual(status, 1)
        self.assertNotIn("Wrote", out)
        self.assertIn("ombrelo-render: ", err)


class RenderMatchesViewer(harness.E2ETestCase):
    """Each front picture against the screenshot of the window Ombrelo shows for that view,
    before anything touches it."""

    def first_frame(self, window, expected):
        """The window's pixels once its first frame is up (the window starts black). Waits a
        little for a frame equal to expected, so that a slow server does not look like a
        difference; a real difference stays and is returned."""
        shots = []

        def settled():
            shot = self.x.screenshot(window)
            if not shot.any():
                return None
            shots.append(shot)
            if np.array_equal(shot, expected):
                return True
            return len(shots) >= 10 and np.array_equal(shots[-1], shots[-2])
        harness.wait_until(settled, what="the first frame of window 0x%x" % window,
                           poll=0.1)
        return shots[-1]

    def test_front_pictures_equal_the_windows(self):
        for name, text in (("room.off", room()), ("human.off", HUMAN),
                           ("responses.txt", RESPONSES)):
            self.write(name, text)
        self.compare(ARGS)

    @unittest.skipUnless(os.path.isfile(os.path.join(EXAMPLES, "room.off")),
                         "no bundled example")
    def test_bundled_example(self):
        self.compare([os.path.join(EXAMPLES, name)
                      for name in ("room.off", "person.off", "response.txt")]
                     + ["0.2", "-1", "0.7"])

    def compare(self, args):
        status, rendered_out, err = harness.run(RENDER, ["-o", "pictures"] + args, self.dir)
        self.assertEqual(status, 0, err)
        pictures = [harness.read_png(os.path.join(self.dir, "pictures", "view%d.png" % n))
                    for n in (1, 2, 3)]
        # The three pictures differ, or the comparison would prove less than it seems to.
        self.assertFalse(np.array_equal(pictures[0], pictures[1]))
        self.assertFalse(np.array_equal(pictures[0], pictures[2]))

        program = self.start(args)
        seen = set()
        for n, expected in enumerate(pictures, 1):
            with self.subTest(view=n):
                window = self.x.wait_for_window(exclude=seen, process=program)
                seen.add(window)
                self.assertEqual(self.x.geometry(window)[2:], (640, 480))
                shot = self.first_frame(window, expected)
                difference = np.any(shot != expected, axis=2)
                self.assertFalse(difference.any(), describe(difference) if difference.any()
                                 else "")
            if n == 2:
                self.x.press_escape(window)
            else:
                self.x.close(window)
        self.assertEqual(program.wait(), 0, program.stderr)
        # The same run: Ombrelo's console lines, then one line per picture.
        self.assertEqual(rendered_out, program.stdout + "".join(
            "Wrote pictures/view%d.png\n" % n for n in (1, 2, 3)))


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    harness.main()
