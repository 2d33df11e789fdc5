"""A normal run: console lines, the three windows in turn, the background, view 1's object."""

import os

import numpy as np

import harness
import reference

# Faces coloured red, green and blue in the file: the views must show them gray all the same.
# Coordinates that single precision rounds, to see the saved vertices are the scene's own.
SCENE = """OFF
5 3 0
0 0 0
1234.5678 0 -0.1
1234.5678 800.25 -0.1
0 800.25 3.3333333
617.3 400 250
3 0 1 2 1 0 0
3 0 2 3 0 1 0
4 0 1 4 3 0 0 1
"""
SCENE_VERTICES = [[reference.number(t) for t in line.split()]
                  for line in SCENE.splitlines()[2:7]]
SCENE_FACES = [(0, 1, 2), (0, 2, 3), (0, 1, 4, 3)]

HUMAN = harness.TRIANGLE_HUMAN
RESPONSES = "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n"
BACKGROUND = (230, 230, 255)


class NormalRun(harness.E2ETestCase):

    def arguments(self, *extra):
        """The command line of the run, its files written under data/ in the test's folder."""
        if not os.path.isdir(os.path.join(self.dir, "data")):
            os.mkdir(os.path.join(self.dir, "data"))
            self.write("data/scene.off", SCENE)
            self.write("data/human.off", HUMAN)
            self.write("data/responses.txt", RESPONSES)
        return ["data/scene.off", "data/human.off", "data/responses.txt", "0", "-1", "0.5",
                *extra]

    def drawn(self, window):
        """A screenshot once the viewer has drawn its first frame (the window starts black)."""
        return harness.wait_until(
            lambda: (lambda img: img if img.any() else None)(self.x.screenshot(window)),
            what="the first frame")

    def next_view(self, program, earlier):
        window = self.x.wait_for_window(exclude=earlier, process=program)
        self.assertEqual(self.x.windows(), [window], "one window at a time")
        self.assertEqual(self.x.title(window), "3D Scene")
        self.assertEqual(self.x.geometry(window)[2:], (640, 480))
        for previous in earlier:
            self.assertFalse(self.x.is_open(previous))
        return window

    def test_three_views_in_turn_show_the_gray_scene_and_the_run_ends_with_0(self):
        program = self.start(self.arguments())
        w1 = self.next_view(program, ())

        image = self.drawn(w1)
        self.assertEqual(image.shape, (480, 640, 3))
        background = np.all(image == BACKGROUND, axis=2)
        # The axes sit in the lower left corner; the object in the middle.
        for corner in (image[:20, :20], image[:20, -20:], image[-20:, -20:]):
            self.assertTrue(np.all(corner == BACKGROUND), corner[0, 0])
        self.assertGreater(background.mean(), 0.2)
        self.assertLess(background.mean(), 0.95, "the scene is drawn over the background")

        saved = harness.read_off(self.x.save_object(w1, self.dir))
        np.testing.assert_allclose(saved.vertices, np.array(SCENE_VERTICES, dtype=np.float64),
                                   rtol=0, atol=1e-6)
        self.assertEqual(saved.faces, SCENE_FACES)
        self.assertEqual(saved.rgb.tolist(), [list(reference.GRAY)] * len(SCENE_FACES))

        self.x.press_escape(w1)
        w2 = self.next_view(program, {w1})
        self.assertTrue(program.running)
        self.x.close(w2)
        w3 = self.next_view(program, {w1, w2})
        self.x.press_escape(w3)

        self.assertEqual(program.wait(), 0, program.stderr)
        self.assertEqual(program.stdout,
                         "Scene: data/scene.off \n"
                         "Scene vertices: 5 \n"
                         "Human vertices: 3 \n"
                         "Read data/responses.txt\n"
                         "0.9 0.3\n"
                         "Wrote CImg_0000.off\n")
        self.assertEqual(program.stderr, "")
        # The run writes nothing; only the viewer's Ctrl+G did, and said so.
        self.assertEqual(sorted(os.listdir(self.dir)), ["CImg_0000.off", "data"])

    def test_views_end_by_escape_or_by_closing_the_window_in_any_order(self):
        cases = [(("close", "escape", "close"), ()),
                 (("close", "close", "close"), ()),
                 (("escape", "escape", "escape"), ()),
                 (("escape", "close", "escape"), ("arguments", "after", "the", "sixth"))]
        for ends, extra in cases:
            with self.subTest(ends=ends, extra=extra):
                program = self.start(self.arguments(*extra))
                shown = set()
                for end in ends:
                    window = self.next_view(program, shown)
                    shown.add(window)
                    (self.x.close if end == "close" else self.x.press_escape)(window)
                self.assertEqual(program.wait(), 0, program.stderr)
                self.assertEqual(program.stdout.splitlines()[-2:],
                                 ["Read data/responses.txt", "0.9 0.3"])

    def test_a_scene_of_vertices_without_faces_is_shown_as_points(self):
        # The viewer draws such an object as its vertices; without a colour per point it
        # used to read past its colour list and crash.
        self.write("points.off", "OFF\n3 0 0\n0 0 0\n100 0 0\n0 100 0\n")
        self.write("human.off", HUMAN)
        program = self.start(["points.off", "human.off", "absent.txt", "0", "-1", "0"])
        shown = set()
        for _ in range(3):
            window = self.next_view(program, shown)
            shown.add(window)
            self.drawn(window)  # waits for a frame that is not all black
            self.x.press_escape(window)
        self.assertEqual(program.wait(), 0, program.stderr)
        self.assertEqual(program.stdout.splitlines()[:2], ["Scene: points.off ", "Scene vertices: 3 "])


if __name__ == "__main__":
    harness.main()
