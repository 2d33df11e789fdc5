"""View 2's heat map, saved with Ctrl+G, against colours worked out from the rules; views 1
and 3 stay gray."""

import numpy as np

import harness
import reference

# Groups of vertices far apart (more than 1000 units), each reached only by its own
# hypotheses. The faces carry colours in the file, which no view may show.
VERTICES = [
    # Around the hypothesis at the origin (score 0.625).
    "0 0 0",                  # 0: on it
    "500 0 0",                # 1: exactly 500 away: not reached
    "499.99997 0 0",          # 2: just inside
    "300 400 0",              # 3: a squared distance of exactly 250000: not reached
    # 4: 249999.997 away squared, but 250000 in single precision: not reached.
    "299.8999938964844 400.0749816894531 0",
    # 5: 250000 when added in the stated order, 249999.98 in any other order: not reached.
    "153.82717895507812 140.05300903320312 454.66729736328125",
    # Reached by scores 0.6 and 0.8 (0.8 wins), and by -0.25 (which never raises a weight).
    "2000 0 0",               # 6
    "4000 0 0",               # 7: reached only by the score -0.25
    # A triangle whose vertices weigh 0.2, 0.9 and 0.4.
    "6000 0 0",               # 8
    "6900 0 0",               # 9
    "6000 900 0",             # 10
    # A square, its vertex 12 alone weighted (0.97).
    "8000 0 0",               # 11
    "8900 0 0",               # 12
    "8900 900 0",             # 13
    "8000 900 0",             # 14
    # A pentagon, which the reader splits into a quadrangle and a triangle; vertex 17 alone
    # weighted (0.375).
    "10000 0 0",              # 15
    "10900 0 0",              # 16
    "11300 700 0",            # 17
    "10450 1300 0",           # 18
    "9600 700 0",             # 19
]
FACES = [
    # One point per vertex around the origin. CImg's reader skips a point or a segment
    # without a colour.
    "1 0 1 1 1", "1 1 1 1 1", "1 2 1 1 1", "1 3 1 1 1", "1 4 1 1 1", "1 5 1 1 1",
    "2 1 3 1 0 0",                              # a segment reached at neither end
    "2 3 2 0 1 0",                              # a segment reached at its second end
    "1 6 1 1 1", "1 7 1 1 1",
    "3 8 9 10 0 0 1",                           # takes its heaviest vertex, 0.9
    "1 8 1 1 1", "1 10 1 1 1",
    # Stored as 11 14 13 12: the weighted vertex is the fourth stored, which does not count.
    "4 11 12 13 14",
    # Stored as 13 12 11 14: the weighted vertex is the second stored.
    "4 13 14 11 12 0.5 0.5 0.5",
    "5 15 16 17 18 19",
]
# The pentagon is saved as the two primitives the reader made of it.
SAVED_FACES = [tuple(int(i) for i in f.split()[1:1 + int(f.split()[0])]) for f in FACES[:-1]] \
    + [(15, 16, 17, 18), (15, 18, 19)]
SCENE = "OFF\n%d %d 0\n%s\n%s\n" % (len(VERTICES), len(FACES), "\n".join(VERTICES),
                                    "\n".join(FACES))

# x y z angle score, in no particular order.
RESPONSES = [
    "2000 0 0 0 0.6",
    "0 0 0 1.0 0.625",
    "6000 0 0 0 0.2",
    "2000 10 0 0 0.8",
    "6900 0 0 0 0.9",
    "4000 0 0 0 -0.25",
    "6000 900 0 0 0.4",
    "8900 0 0 0 0.97",
    "11300 700 0 0 0.375",
]
RESPONSE_FILE = "%d\n%s\n" % (len(RESPONSES), "\n".join(RESPONSES))

HUMAN = "OFF\n3 1 0\n0 0 0\n10 0 0\n0 20 0\n3 0 1 2\n"


class HeatMap(harness.E2ETestCase):

    def test_view_2_has_the_colours_of_the_scale_and_views_1_and_3_stay_gray(self):
        self.write("scene.off", SCENE)
        self.write("human.off", HUMAN)
        self.write("responses.txt", RESPONSE_FILE)
        vertices = [[reference.number(t) for t in v.split()] for v in VERTICES]
        hypotheses = [tuple(reference.number(t) for t in r.split()) for r in RESPONSES]
        max_score = max(max(h[4] for h in hypotheses), reference.F(0))

        # (min_thres, max_thres): bounds that single precision cannot split evenly; a
        # negative lower bound, under which a weight of 0 has a colour of its own.
        for min_text, max_text in (("0.1", "0.9"), ("-0.5", "-1"), ("0.3", "1.7")):
            with self.subTest(min_thres=min_text, max_thres=max_text):
                lo = reference.threshold(min_text)
                hi = reference.resolve_max(lo, reference.threshold(max_text), max_score)
                # cand_thres above every score: no human copy in view 3.
                program = self.start(["scene.off", "human.off", "responses.txt", min_text,
                                      max_text, "2"])
                views = []
                shown = set()
                for end in (self.x.press_escape, self.x.close, self.x.press_escape):
                    window = self.x.wait_for_window(exclude=shown, process=program)
                    shown.add(window)
                    views.append(harness.read_off(self.x.save_object(window, self.dir)))
                    end(window)
                self.assertEqual(program.wait(), 0, program.stderr)

                for number, view in enumerate(views, 1):
                    np.testing.assert_allclose(view.vertices, np.array(vertices, np.float64),
                                               rtol=0, atol=1e-6, err_msg="view %d" % number)
                    self.assertEqual(view.faces, SAVED_FACES, "view %d" % number)
                gray = [list(reference.GRAY)] * len(SAVED_FACES)
                self.assertEqual(views[0].rgb.tolist(), gray)
                self.assertEqual(views[2].rgb.tolist(), gray)

                expected = reference.heat_colours(
                    vertices, [reference.stored(f) for f in SAVED_FACES], hypotheses, lo, hi)
                self.assertEqual([tuple(c) for c in views[1].rgb.tolist()], expected)
                if min_text == "0.1":
                    # The boundary cases above must have come out as their comments say.
                    self.assertEqual(expected[:8], [reference.color_map(0.625, lo, hi),
                                                    reference.BOTTOM,
                                                    reference.color_map(0.625, lo, hi)]
                                     + [reference.BOTTOM] * 4
                                     + [reference.color_map(0.625, lo, hi)])


if __name__ == "__main__":
    harness.main()
