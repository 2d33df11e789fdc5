"""ombrelo-render's verdict as a user reads it: the metrics table, the table's annotation
column, the console line and view 4's faces, against a matching worked out here from the rules
(every candidate against every annotation), at several cand_thres; a malformed annotations
file; the tables that cannot share standard output. Needs no display.

    /usr/bin/python3 verdict_test.py --render path/to/ombrelo-render
"""

import csv
import io
import math
import os
import struct
import subprocess
import unittest

import numpy as np

import harness
import reference

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)
MEMORY_LIMIT = int(os.environ.get("OMBRELO_MEMORY_LIMIT", "0"))
F = np.float32
TWO_PI = 6.283185307179586

SCENE = ("OFF\n4 2 0\n-6000 0 -1000\n9000 0 -1000\n9000 0 9000\n-6000 0 9000\n"
         "3 0 1 2\n3 0 2 3\n")
SCENE_VERTICES = [[-6000, 0, -1000], [9000, 0, -1000], [9000, 0, 9000], [-6000, 0, 9000]]

# A box of 500 x 1700 x 300 (six quadrangles): centred, the suppression's tolerances and so
# the matching's are 125, 425 and 75.
HUMAN_VERTICES = [[x, y, z] for x in (0, 500) for y in (0, 1700) for z in (0, 300)]
HUMAN_FACES = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4),
               (1, 5, 7, 3)]
HUMAN = "OFF\n8 6 0\n%s\n%s\n" % (
    "\n".join("%d %d %d" % tuple(v) for v in HUMAN_VERTICES),
    "\n".join("4 %d %d %d %d" % f for f in HUMAN_FACES))

# x y z angle score; the file lists them in another order.
RESPONSES = [
    "0 -855 0 0 0.95",
    "60 -855 30 0.2 0.9",      # suppressed by the first
    "2000 -855 0 0.1 0.9",
    "4000 -855 0 6.2 0.8",     # a tie in score
    "6000 -855 0 0 0.8",
    "6200 -855 0 0 0.7",       # as near annotation 3 as the one before
    "0 -855 3000 0 0.6",       # as near annotations 4 and 5
    "2000 -855 3000 0 0.5",
    "4000 -855 3000 0 0.4",
    "8000 -855 8000 0 0.3",
    "-5000 -855 0 0 0.2",      # outside the room
]
RESPONSE_TEXT = "%d\n%s\n" % (len(RESPONSES), "\n".join(reversed(RESPONSES)))

# x y z angle, in file order.
ANNOTATIONS = [
    "8000 -855 -800 0",        # near no candidate: always missed
    "2010 -855 5 0.3",
    "4010 -855 0 0.1",         # 6.2 and 0.1 are 0.18 apart
    "6100 -855 0 0",           # within reach of two candidates, as near
    "100 -855 3000 0",         # a tie in distance: the first in the file is taken
    "-100 -855 3000 0",
    "2125 -855 3075 -0.785398",  # at x's and z's tolerance, the heading just within
    "4125.5 -855 3000 0",      # just beyond x's
    "-5000 -855 0 0.5",        # outside the room, as its candidate
    "30 -855 10 0.7",
]
ANNOTATION_TEXT = "%d\n%s\n" % (len(ANNOTATIONS), "\n".join(a + " 0" for a in ANNOTATIONS))
ANNOTATION_CSV = "angle,note,x,y,z\n%s\n" % "\n".join(
    "%s,,%s,%s,%s" % (a.split()[3], a.split()[0], a.split()[1], a.split()[2])
    for a in ANNOTATIONS)

# Above every score, each row's score, between two rows, and below every score.
CAND_THRES = ["1", "0.95", "0.85", "0.8", "0.55", "0.3", "-1"]
MATCHED, UNMATCHED, MISSED = (0, 158, 115), (213, 94, 0), (86, 180, 233)
HEADER = "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1"


def numbers(text):
    return tuple(reference.number(t) for t in text.replace(",", " ").split())


def within(a, b, tolerance):
    """The suppression's test: the float difference's magnitude, widened, at most tolerance."""
    return float(abs(F(a) - F(b))) <= tolerance


def heading_within(a, b, tolerance):
    d = math.fmod(abs(float(a) - float(b)), TWO_PI)
    return min(d, TWO_PI - d) <= tolerance


def match(candidates, annotations, reach=(125.0, 425.0, 75.0), angle=0.7853981633974483):
    """The greedy matching, every candidate against every annotation: per candidate, the
    index it took or None."""
    taken, result = set(), []
    for c in candidates:
        best = None
        for j, a in enumerate(annotations):
            if j in taken or not all(within(c[k], a[k], reach[k]) for k in range(3)):
                continue
            if not heading_within(c[3], a[3], angle):
                continue
            d = [float(c[k]) - float(a[k]) for k in range(3)]
            distance = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]
            if best is None or distance < best[0]:
                best = (distance, j)
        result.append(None if best is None else best[1])
        if best is not None:
            taken.add(best[1])
    return result


def expected_rows(candidates, taken, total):
    """(cand_thres, candidates, matched, unmatched, missed, precision, recall, f1) per
    distinct score, highest first."""
    rows, matched = [], 0
    for i, c in enumerate(candidates):
        matched += taken[i] is not None
        if i + 1 < len(candidates) and candidates[i + 1][4] == c[4]:
            continue
        p = matched / (i + 1)
        r = matched / total
        f1 = 0.0 if p + r == 0 else 2 * p * r / (p + r)
        rows.append((c[4], i + 1, matched, i + 1 - matched, total - matched, p, r, f1))
    return rows


def average_precision(rows):
    ap, previous = 0.0, 0.0
    for k, row in enumerate(rows):
        ap += (row[6] - previous) * max(r[5] for r in rows[k:])
        previous = row[6]
    return ap


def read_ply(path):
    """The vertices and face colours of a binary PLY as the product writes it."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    counts = {w[1]: int(w[2]) for w in (l.split() for l in data[:end].decode().splitlines())
              if w[0] == "element"}
    vertices = np.frombuffer(data, "<f4", 3 * counts["vertex"], end).reshape(-1, 3)
    at, colours = end + 12 * counts["vertex"], []
    for _ in range(counts["face"]):
        at += 1 + 4 * data[at]
        colours.append(tuple(data[at:at + 3]))
        at += 3
    return vertices, colours


def run(args, cwd, program=True):
    p = subprocess.run(([RENDER] if program else []) + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                       timeout=harness.TIMEOUT)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


listing = harness.listing


class VerdictRuns(harness.TempDirTestCase):
    """One run per cand_thres: the whole curve in each, the run's own figures at its row."""

    def setUp(self):
        super().setUp()
        self.inputs = [self.write("scene.off", SCENE), self.write("human.off", HUMAN),
                       self.write("responses.txt", RESPONSE_TEXT)]
        self.annotations = [numbers(a) for a in ANNOTATIONS]

    def judged_run(self, cand_thres, annotations="annotations.txt", extra=()):
        out_dir = os.path.join(self.dir, "c" + cand_thres)
        os.makedirs(out_dir, exist_ok=True)  # the tables' folder is not made
        status, out, err = run(
            ["--annotations", annotations, "--export", out_dir, "--no-png", "--metrics",
             os.path.join(out_dir, "metrics.csv"), "--candidates",
             os.path.join(out_dir, "candidates.csv"), *extra, *self.inputs, "0", "1",
             cand_thres], self.dir)
        self.assertEqual(status, 0, err)
        with open(os.path.join(out_dir, "metrics.csv")) as f:
            metrics = f.read()
        with open(os.path.join(out_dir, "candidates.csv")) as f:
            table = list(csv.reader(f))
        return out, metrics, table, read_ply(os.path.join(out_dir, "view4.ply"))

    def test_the_curve_at_each_cand_thres_is_that_runs_verdict(self):
        self.write("annotations.txt", ANNOTATION_TEXT)
        runs = {c: self.judged_run(c) for c in CAND_THRES}
        # Below every score, the candidates are every survivor.
        _, metrics, table, _ = runs["-1"]
        self.assertEqual(table[0], ["x", "y", "z", "angle", "score", "annotation"])
        survivors = [numbers(",".join(r[:5])) for r in table[1:]]
        taken = match(survivors, self.annotations)
        self.assertEqual([int(r[5]) if r[5] else None for r in table[1:]], taken)
        # The crafted cases, as the rules decide them.
        at = {(float(s[0]), float(s[2])): t for s, t in zip(survivors, taken)}
        self.assertEqual(len(at), 10, "the suppressed one left out")
        self.assertEqual(at[4000, 0], 2, "the heading wraps around")
        self.assertEqual((at[6000, 0], at[6200, 0]), (3, None), "the first of two as near")
        self.assertEqual((at[0, 3000], at[2000, 3000], at[4000, 3000]), (4, 6, None),
                         "a tie in distance; at the tolerances; just beyond them")
        self.assertEqual((at[-5000, 0], at[8000, 8000]), (8, None))

        rows = expected_rows(survivors, taken, len(self.annotations))
        lines = metrics.splitlines()
        self.assertEqual(lines[0], HEADER)
        self.assertEqual(len(lines) - 1, len(rows))
        for line, row in zip(lines[1:], rows):
            fields = line.split(",")
            self.assertEqual(F(fields[0]).tobytes(), row[0].tobytes(), line)
            self.assertEqual(tuple(int(v) for v in fields[1:5]), row[1:5], line)
            self.assertEqual(tuple(float(v) for v in fields[5:]), row[5:], line)

        centred = reference.centred(HUMAN_VERTICES)
        for cand_thres, (out, curve, table, (vertices, colours)) in runs.items():
            with self.subTest(cand_thres=cand_thres):
                # The curve does not depend on cand_thres.
                self.assertEqual(curve, metrics)
                c = reference.threshold(cand_thres)
                k = sum(1 for s in survivors if s[4] >= c)
                self.assertEqual([numbers(",".join(r[:5])) for r in table[1:]], survivors[:k])
                self.assertEqual([r[5] for r in table[1:]], [r[5] for r in runs["-1"][2][1:k + 1]])
                # This run's figures are the curve's row at c: the last whose score reaches it.
                at = [row for row in rows if row[0] >= c]
                matched = sum(1 for t in taken[:k] if t is not None)
                self.assertEqual((k, matched, len(self.annotations) - matched),
                                 (at[-1][1], at[-1][2], at[-1][4]) if at else (0, 0, 10))
                # View 4: the gray scene, each candidate by its fate, then each annotation
                # missed at c, in file order, posed as view 3 poses a candidate.
                missed = [j for j in range(len(self.annotations)) if j not in taken[:k]]
                figures = [(s, MATCHED if t is not None else UNMATCHED)
                           for s, t in zip(survivors[:k], taken[:k])]
                figures += [(self.annotations[j], MISSED) for j in missed]
                expected = [np.array(SCENE_VERTICES, F)]
                expected += [reference.posed(centred, *f[:4]) for f, _ in figures]
                np.testing.assert_array_equal(vertices, np.concatenate(expected))
                self.assert_same_list(
                    colours, [reference.GRAY] * 2 + [rgb for _, rgb in figures for _ in range(6)],
                    "view 4's face colours")
                best = max(range(len(rows)), key=lambda i: (rows[i][7], -i))
                self.assertIn("Average precision %.4f over 10 annotations; best F1 %.4f at "
                              "cand_thres %s (precision %.4f, recall %.4f)"
                              % (average_precision(rows), rows[best][7],
                                 lines[1 + best].split(",")[0], rows[best][5], rows[best][6]),
                              out.splitlines())

    def test_both_forms_and_a_candidates_table_as_annotations(self):
        self.write("annotations.txt", ANNOTATION_TEXT)
        self.write("annotations.csv", ANNOTATION_CSV)
        text = self.judged_run("0.3")
        self.assertEqual(self.judged_run("0.3", "annotations.csv")[1:3], text[1:3])
        # One model scored against the other's candidates: each finds itself.
        own = self.judged_run("-1", os.path.join(self.dir, "c0.3", "candidates.csv"))
        rows = own[2][1:]
        self.assertEqual([r[5] for r in rows], [str(i) for i in range(9)] + [""])
        self.assertEqual(own[1].splitlines()[8].split(",")[1:], "9,9,0,0,1,1,1".split(","))

    def test_tolerances_given(self):
        self.write("annotations.txt", ANNOTATION_TEXT)
        _, _, table, _ = self.judged_run("-1", extra=["--match-tolerance", "200,425,100",
                                                      "--match-angle", "any"])
        survivors = [numbers(",".join(r[:5])) for r in table[1:]]
        taken = match(survivors, self.annotations, (200.0, 425.0, 100.0), math.inf)
        self.assertEqual([int(r[5]) if r[5] else None for r in table[1:]], taken)
        self.assertIn(7, taken, "within the wider x tolerance")
        _, _, table, _ = self.judged_run("-1", extra=["--match-angle", "0.1"])
        self.assertNotIn("2", [r[5] for r in table[1:]], "0.18 apart, beyond 0.1")

    def test_the_metrics_on_standard_output(self):
        self.write("annotations.txt", ANNOTATION_TEXT)
        _, metrics, _, _ = self.judged_run("0.5")
        status, out, err = run(["--annotations", "annotations.txt", "--metrics", "-",
                                *self.inputs, "0", "1", "0.5"], self.dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, metrics)
        self.assertTrue(err.splitlines()[5].startswith("Average precision "), err)
        self.assertEqual(listing(self.dir), sorted(["annotations.txt", "c0.5", "c0.5/metrics.csv",
                                                    "c0.5/candidates.csv", "c0.5/view1.ply",
                                                    "c0.5/view1.glb", "c0.5/view2.ply",
                                                    "c0.5/view2.glb", "c0.5/view3.ply",
                                                    "c0.5/view3.glb", "c0.5/view4.ply",
                                                    "c0.5/view4.glb", "human.off",
                                                    "responses.txt", "scene.off"]))


class VerdictRefused(harness.TempDirTestCase):
    """What the user sees when the annotations or the options cannot be taken: one line,
    nothing on disk."""

    def setUp(self):
        super().setUp()
        self.inputs = [self.write("scene.off", SCENE), self.write("human.off", HUMAN),
                       self.write("responses.txt", RESPONSE_TEXT), "0", "1", "0.5"]
        self.outputs = ["-o", "pictures", "--export", "meshes", "--candidates", "c.csv",
                        "--html", "page.html", "--metrics", "m.csv"]

    def test_a_malformed_annotations_file(self):
        cases = [
            ("truncated.txt", "3\n1 2 3 0 1\n4 5 6 0 1\n",
             "Invalid annotations file 'truncated.txt', line 4: the file ends where record 3 "
             "of 3 is expected."),
            ("count.txt", "2 3\n", "Invalid annotations file 'count.txt', line 1: '3' follows "
             "the count, which stands alone on its line."),
            ("columns.csv", "x,y,z\n1,2,3\n", "Invalid annotations file 'columns.csv', line 1: "
             "the header names no 'angle' column (x, y, z and angle are needed)."),
            ("nan.csv", "x,y,z,angle\n1,2,3,0\n1,2,nan,0\n", "Invalid annotations file "
             "'nan.csv', line 3: z 'nan' is not a finite number."),
            ("missing.txt", None, "Cannot read annotations file 'missing.txt', it cannot be "
             "opened (No such file or directory)."),
        ]
        for name, text, message in cases:
            with self.subTest(name):
                if text is not None:
                    self.write(name, text)
                before = listing(self.dir)
                status, out, err = run(["--annotations", name] + self.outputs + self.inputs,
                                       self.dir)
                self.assertEqual(status, 1, err)
                self.assertEqual(out, "", "stopped before the meshes are read")
                self.assertEqual([l for l in err.splitlines() if l],
                                 ["[CImg] *** CImgIOException *** " + message])
                self.assertEqual(listing(self.dir), before)

    def test_an_empty_annotations_file_leaves_every_candidate_unmatched(self):
        self.write("none.csv", "x,y,z,angle\n")
        status, out, err = run(["--annotations", "none.csv", "--metrics", "-"] + self.inputs,
                               self.dir)
        self.assertEqual(status, 0, err)
        self.assertIn("Average precision undefined (no annotations)", err.splitlines())
        lines = out.splitlines()
        self.assertEqual(lines[0], HEADER)
        self.assertEqual(lines[1], "0.95,1,0,1,0,0,,")

    def test_a_view_4_too_large_keeps_the_metrics(self):
        # 20000 annotations, every one missed, each a copy of a human of 10000 vertices: view 4
        # would need over 2.4 GB, beyond the address-space limit; views 1 to 3 fit.
        if not MEMORY_LIMIT:
            self.skipTest("no address-space limit (a sanitizer's build)")
        human = "OFF\n10000 1 0\n%s\n3 0 1 2\n" % "\n".join(
            "%d %d %d" % (i % 100, i // 100, (i * 7) % 13) for i in range(10000))
        self.inputs[1] = self.write("big.off", human)
        self.write("far.txt", "20000\n" + "50000 0 %d 0 0\n" % 7 * 20000)
        status, _, err = run(["prlimit", "--as=%d" % MEMORY_LIMIT, "--", RENDER, "--annotations",
                              "far.txt", "--metrics", "m.csv", "-o", "pictures"] + self.inputs,
                             self.dir, program=False)
        self.assertEqual(status, 1, err)
        self.assertTrue(err.splitlines()[-1].startswith("ombrelo-render: view 4 would need "),
                        err)
        with open(os.path.join(self.dir, "m.csv")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], HEADER)
        # Each of the 11 hypotheses survives this human's narrow tolerances; none matches.
        self.assertEqual(lines[-1].split(",")[1:5], ["11", "0", "11", "20000"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, "pictures"))),
                         ["view1.png", "view2.png", "view3.png"])

    def test_two_tables_on_standard_output(self):
        self.write("annotations.txt", ANNOTATION_TEXT)
        before = listing(self.dir)
        status, out, err = run(["--annotations", "annotations.txt", "--metrics", "-",
                                "--candidates", "-", "-o", "pictures"] + self.inputs, self.dir)
        self.assertEqual(status, 255)
        self.assertEqual(out, "")
        lines = err.splitlines()
        self.assertEqual(lines[0], "ombrelo-render: '--metrics -' and '--candidates -' cannot "
                                   "both write to standard output")
        self.assertTrue(lines[1].startswith("Usage: ombrelo-render "), err)
        self.assertEqual(len(lines), 2)
        self.assertEqual(listing(self.dir), before)

    def test_the_verdicts_options_need_annotations(self):
        for extra in (["--metrics", "m.csv"], ["--match-angle", "any"],
                      ["--match-tolerance", "1,2,3"]):
            with self.subTest(extra[0]):
                status, out, err = run(extra + self.inputs, self.dir)
                self.assertEqual(status, 255)
                self.assertEqual(err.splitlines()[0], "ombrelo-render: option '%s' needs "
                                 "--annotations FILE" % extra[0])


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    unittest.main(verbosity=2)
