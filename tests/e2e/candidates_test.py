"""View 3's object, saved with Ctrl+G: the gray scene followed by a posed, score-coloured copy
of the human at every candidate that survives the suppression."""

import os

import numpy as np

import harness
import reference

# A wall facing the viewer's starting pose, so that its colours show in a screenshot.
SCENE_VERTICES = ["-500 -20000 0", "70000 -20000 0", "70000 20000 0", "-500 20000 0"]
SCENE = "OFF\n4 2 0\n%s\n3 0 1 2 1 0 0\n3 0 2 3 0 0 1\n" % "\n".join(SCENE_VERTICES)
SCENE_FACES = [(0, 1, 2), (0, 2, 3)]

# Off-centre on every axis. Centred, it spans x -857.5..857.5 (extent 857, tolerance 425,
# not 428.5), y -9.5..9.5 (extent 9, tolerance 0) and z -200..200 (tolerance 100).
HUMAN_VERTICES = ["100 0 0", "1815 0 0", "1815 19 400", "100 19 400", "900.25 7.5 123.4"]
HUMAN_FACES = [(0, 1, 2, 3), (0, 1, 4)]
HUMAN = "OFF\n5 2 0\n%s\n4 0 1 2 3\n3 0 1 4\n" % "\n".join(HUMAN_VERTICES)

# x y z angle score, whether it is shown, and why. The file lists them in another order.
RECORDS = [
    ("0 0 0 0 0.95", True, "the best score"),
    ("425 0 100 0 0.9", False, "exactly at the tolerance of the first on x and z"),
    ("-425 0 -100 -0.7 0.89", False, "also within reach of the first, right after another"),
    ("425.5 0 0 0 0.85", True, "just beyond the x tolerance"),
    ("0 0.5 0 0 0.8", True, "y differs, and the y tolerance is 0"),
    ("0 0 100.5 0 0.78", True, "just beyond the z tolerance"),
    ("0.00002 0 5000 2.7 0.77", True, ""),
    ("425.00003 0 5000 2.2 0.76", False,
     "425.00001 away in double precision, but 425 in single precision"),
    ("10000 0 0 0.1 0.75", True, ""),
    ("10000 0 0 6.2 0.7", True, "the same heading, but angles do not wrap around"),
    ("20000 0 0 -0.5 0.65", True, ""),
    ("20000 0 0 0.2 0.6", False, "0.7 away in angle"),
    ("30000 0 0 0 0.55", True, ""),
    ("30000 0 0 0.7853982 0.5", True, "the float nearest pi/4 is beyond the tolerance"),
    ("40000 0 0 0 0.45", True, ""),
    ("40425 0 0 0 0.44", False, "erased by the one before"),
    ("40850 0 0 0 0.43", True, "near an erased entry only"),
    ("50000 -20 30 1.5 0.42", True, "of two identical entries, one is shown"),
    ("50000 -20 30 1.5 0.42", False, "identical to the one before"),
    ("60000.7 -3 7 3.14159 0.3", True, "a score equal to cand_thres"),
    ("61000 0 0 0 0.29", False, "below cand_thres"),
    ("62000 0 0 0 0.2", False, "below cand_thres"),
]
FILE_ORDER = [5, 17, 0, 12, 21, 3, 19, 15, 9, 1, 18, 7, 14, 2, 11, 16, 4, 20, 8, 13, 10, 6]
RESPONSES = "%d\n%s\n" % (len(RECORDS), "\n".join(RECORDS[i][0] for i in FILE_ORDER))


def expected_view_3(shown, lo, hi, scene_vertices=SCENE_VERTICES, scene_faces=SCENE_FACES):
    """Vertices, faces and colours of view 3 for the shown (x, y, z, angle, score) tuples,
    in the order they are shown."""
    vertices = [[reference.number(t) for t in v.split()] for v in scene_vertices]
    faces = list(scene_faces)
    colours = [reference.GRAY] * len(scene_faces)
    centred = reference.centred([[reference.number(t) for t in v.split()]
                                 for v in HUMAN_VERTICES])
    for x, y, z, angle, score in shown:
        offset = len(vertices)
        vertices.extend(reference.posed(centred, x, y, z, angle).tolist())
        faces.extend(tuple(i + offset for i in f) for f in HUMAN_FACES)
        colours.extend([reference.color_map(score, lo, hi)] * len(HUMAN_FACES))
    return np.array(vertices, dtype=np.float64), faces, colours


class Candidates(harness.E2ETestCase):

    def views(self, args, save=(1, 2, 3)):
        """Runs the binary through its three views; returns the saved objects and the
        first frames of the views asked for."""
        program = self.start(args)
        shown, saved, frames = set(), {}, {}
        for number, end in zip((1, 2, 3), (self.x.close, self.x.press_escape, self.x.close)):
            window = self.x.wait_for_window(exclude=shown, process=program)
            shown.add(window)
            if number in save:
                frames[number] = self.x.wait_drawn(window)
                saved[number] = harness.read_off(self.x.save_object(window, self.dir))
            end(window)
        self.assertEqual(program.wait(), 0, program.stderr)
        return saved, frames

    def check_view_3(self, saved, expected):
        vertices, faces, colours = expected
        self.assertEqual(saved.vertices.shape, vertices.shape)
        self.assertEqual(saved.faces, faces)
        self.assertEqual([tuple(c) for c in saved.rgb.tolist()], colours)
        # Printed with six decimals: half a unit of the last one, and a little slack.
        np.testing.assert_allclose(saved.vertices, vertices, rtol=0, atol=6e-7)

    def test_view_3_holds_the_gray_scene_and_a_posed_copy_per_candidate(self):
        self.write("scene.off", SCENE)
        self.write("human.off", HUMAN)
        self.write("responses.txt", RESPONSES)
        saved, _ = self.views(["scene.off", "human.off", "responses.txt", "0.3", "-1", "0.3"],
                              save=(3,))
        shown = [tuple(reference.number(t) for t in text.split())
                 for text, is_shown, _ in RECORDS if is_shown]
        lo, hi = reference.threshold("0.3"), reference.number("0.95")
        self.check_view_3(saved[3], expected_view_3(shown, lo, hi))

    def test_a_short_response_file_shows_one_of_its_all_zero_entries(self):
        self.write("scene.off", SCENE)
        self.write("human.off", HUMAN)
        # Promises five records, holds one: four all-zero entries at the origin.
        self.write("responses.txt", "5\n1000 0 0 0 0.5\n")
        saved, _ = self.views(["scene.off", "human.off", "responses.txt", "0", "1", "0"],
                              save=(3,))
        shown = [tuple(reference.number(t) for t in "1000 0 0 0 0.5".split()),
                 (reference.F(0),) * 5]
        self.check_view_3(saved[3], expected_view_3(shown, reference.F(0), reference.F(1)))

    def test_a_scene_without_vertices_shows_the_human_copies_alone(self):
        self.write("scene.off", "OFF\n0 0 0\n")
        self.write("human.off", HUMAN)
        self.write("responses.txt", "2\n1 2 3 0.5 0.9\n4000 5 6 1.0 0.8\n")
        # The viewer cannot save an object without vertices: only view 3 is saved.
        saved, _ = self.views(["scene.off", "human.off", "responses.txt", "0", "-1", "0"],
                              save=(3,))
        shown = [tuple(reference.number(t) for t in r.split())
                 for r in ("1 2 3 0.5 0.9", "4000 5 6 1.0 0.8")]
        expected = expected_view_3(shown, reference.F(0), reference.number("0.9"),
                                   scene_vertices=[], scene_faces=[])
        self.check_view_3(saved[3], expected)

    def test_with_no_candidate_view_3_is_view_1(self):
        human_without_faces = "OFF\n%d 0 0\n%s\n" % (len(HUMAN_VERTICES),
                                                       "\n".join(HUMAN_VERTICES))
        cases = [
            ("every score below cand_thres", HUMAN, RESPONSES, "0.96"),
            ("no hypotheses", HUMAN, "0\n", "-1"),
            ("a human without faces", human_without_faces, RESPONSES, "0.3"),
        ]
        for name, human, responses, cand_thres in cases:
            with self.subTest(name):
                self.write("scene.off", SCENE)
                self.write("human.off", human)
                self.write("responses.txt", responses)
                saved, frames = self.views(["scene.off", "human.off", "responses.txt", "0.3",
                                            "-1", cand_thres])
                with open(saved_path(self.dir, 0)) as first, \
                        open(saved_path(self.dir, 2)) as third:
                    self.assertEqual(third.read(), first.read())
                self.assertEqual(saved[1].rgb.tolist(), [list(reference.GRAY)] * 2)
                self.assertTrue(np.array_equal(frames[3], frames[1]), "the same picture")
                self.assertFalse(np.array_equal(frames[2], frames[1]), "view 2 differs")
                for n in range(3):
                    os.remove(saved_path(self.dir, n))


def saved_path(folder, number):
    return os.path.join(folder, "CImg_%04d.off" % number)


if __name__ == "__main__":
    harness.main()
