"""ombrelo-report as a user runs it: a dataset of crafted scenes and two models, its pooled
curves and tables against a plain oracle built from each scene's candidates at every
threshold, its index in headless Chromium against its CSV files, the failures a user meets,
a run stopped by SIGTERM and run again, and the same run on a Dask scheduler with two workers.

    /usr/bin/python3 report_test.py --report path/to/ombrelo-report
(with the build's python folder on PYTHONPATH, for the oracle and the Dask run)
"""

import csv
import json
import math
import os
import pty
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

import harness

import ombrelo

REPORT = None  # set from --report PATH (or OMBRELO_REPORT)
F = np.float32
TWO_PI = 6.283185307179586

# A wedge 300 wide, 600 high and 200 deep: its suppression and matching tolerances are 75, 150
# and 50 on x, y and z, pi/4 on the heading.
HUMAN = """OFF
6 5 0
0 0 0
300 0 0
150 0 200
0 -600 0
300 -600 0
150 -600 200
3 0 1 2
3 3 5 4
4 0 3 4 1
4 1 4 5 2
4 2 5 3 0
"""
TOLERANCE = (75.0, 150.0, 50.0, math.pi / 4)


def floor(columns, rows, step=100):
    """An OFF floor of columns x rows quadrangles."""
    vertices = ["%d 0 %d" % (step * i, step * j) for j in range(rows + 1) for i in range(columns + 1)]
    faces = []
    for j in range(rows):
        for i in range(columns):
            a = j * (columns + 1) + i
            faces.append("4 %d %d %d %d" % (a, a + 1, a + columns + 2, a + columns + 1))
    return "OFF\n%d %d 0\n%s\n%s\n" % (len(vertices), len(faces), "\n".join(vertices),
                                       "\n".join(faces))


def responses(rng, count, rounded=True):
    """Records on a coarse grid with jitter, scores of 2 decimals (rounded) so that ties come
    within a scene and across scenes; headings over the whole turn and beyond it."""
    x = rng.integers(0, 20, count) * 60 + rng.normal(0, 8, count)
    z = rng.integers(0, 20, count) * 60 + rng.normal(0, 8, count)
    y = rng.normal(-300, 20, count)
    angle = rng.uniform(-1, 8, count)
    score = rng.uniform(0, 1, count)
    if rounded:
        score = np.round(score, 2)
    return np.stack([x, y, z, angle, score], axis=1).astype(F)


def response_text(hyps):
    return "%d\n%s\n" % (len(hyps), "\n".join(" ".join(repr(float(v)) for v in h) for h in hyps))


def annotations_near(rng, hyps, count):
    """Some placements close to strong hypotheses (a few a full turn away in heading), some
    where no hypothesis is."""
    strong = hyps[np.argsort(-hyps[:, 4], kind="stable")][:count]
    rows = []
    for k, h in enumerate(strong):
        turn = TWO_PI if k % 3 == 0 else 0.0
        rows.append((h[0] + rng.normal(0, 20), h[1], h[2] + rng.normal(0, 10), h[3] + turn))
    rows += [(5000.0 + 400 * k, -300.0, 5000.0, 0.0) for k in range(2)]
    return np.array(rows, dtype=F)


def annotation_csv(rows):
    return "x,y,z,angle\n" + "".join("%r,%r,%r,%r\n" % tuple(float(v) for v in r) for r in rows)


def plain_match(candidates, annotations):
    """Greedy in the candidates' order, every candidate against every annotation: the nearest
    not yet taken within reach, ties to the first in the file. The count of matches."""
    taken = [False] * len(annotations)
    matched = 0
    for c in candidates:
        best, best_distance = None, math.inf
        for k, a in enumerate(annotations):
            if taken[k]:
                continue
            if any(abs(float(F(c[i]) - F(a[i]))) > TOLERANCE[i] for i in range(3)):
                continue
            h = math.fmod(abs(float(c[3]) - float(a[3])), TWO_PI)
            if min(h, TWO_PI - h) > TOLERANCE[3]:
                continue
            d = [float(c[i]) - float(a[i]) for i in range(3)]
            distance = (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]
            if distance < best_distance:
                best, best_distance = k, distance
        if best is not None:
            taken[best] = True
            matched += 1
    return matched


def oracle_counts(scene, c):
    """(candidates, matched) of one scene and model at cand_thres c, from the candidates the
    suppression gives at c."""
    candidates = ombrelo.candidates(scene["hyps"], scene["human"], c)
    return len(candidates), plain_match(candidates, scene["annotations"])


def oracle_curve(scenes):
    """The pooled rows and AP from each scene's candidates at every distinct survivor score."""
    scored = [s for s in scenes if s["annotations"] is not None]
    total = sum(len(s["annotations"]) for s in scored)
    scores = sorted({float(v) for s in scored for v in ombrelo.survivors(s["hyps"], s["human"])[:, 4]},
                    reverse=True)
    rows = []
    for c in scores:
        counts = [oracle_counts(s, F(c)) for s in scored]
        candidates, matched = sum(n for n, _ in counts), sum(m for _, m in counts)
        p = matched / candidates
        r = matched / total if total else None
        f1 = None if r is None else (0.0 if p + r == 0 else 2 * p * r / (p + r))
        rows.append((F(c), candidates, matched, p, r, f1))
    ap = None
    if total:
        ap, previous = 0.0, 0.0
        for k, row in enumerate(rows):
            ap += (row[4] - previous) * max(r[3] for r in rows[k:])
            previous = row[4]
    return rows, total, ap


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def tree(folder):
    """Every file under folder, by relative path, with its bytes."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    return files


def run_report(args, cwd, **kw):
    p = subprocess.run([REPORT] + args, cwd=cwd, capture_output=True, text=True,
                       timeout=600, **kw)
    return p.returncode, p.stdout, p.stderr


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dataset(harness.TempDirTestCase):
    """A folder of crafted scenes, written once per test."""

    def assert_same_tree(self, folder, expected):
        """The same files under folder as in expected (tree()), byte for byte."""
        got = tree(os.path.join(self.dir, folder)) if isinstance(folder, str) else folder
        self.assertEqual(sorted(got), sorted(expected))
        self.assertEqual([n for n in sorted(got) if got[n] != expected[n]], [])

    COUNTS = [(160, 5), (120, 4), (90, 0), (140, 6), (60, None)]  # hypotheses, annotations

    def make(self, b=True, count_scale=1, repeat=1, rounded=True):
        """repeat times the five scenes, with count_scale times their hypotheses."""
        rng = np.random.default_rng(2027)
        self.write("human.off", HUMAN)
        scenes = []
        lines = ["name,scene,human,response,annotations,response_b"]
        human = ombrelo.read_mesh(os.path.join(self.dir, "human.off"))
        for k, (count, annotated) in enumerate(self.COUNTS * repeat):
            name = "scene-%d" % k
            self.write(name + ".off", floor(12 + k, 12))
            hyps = responses(rng, count * count_scale, rounded)
            hyps_b = responses(rng, count * count_scale, rounded)
            self.write(name + "_a.txt", response_text(hyps))
            self.write(name + "_b.txt", response_text(hyps_b))
            annotations = None
            if annotated is not None:
                annotations = annotations_near(rng, hyps, annotated)
                self.write(name + "_truth.csv", annotation_csv(annotations))
            lines.append(",".join([name, name + ".off", "human.off", name + "_a.txt",
                                   name + "_truth.csv" if annotated is not None else "",
                                   name + "_b.txt" if b and k != 1 else ""]))
            scenes.append({"name": name, "human": human, "hyps": hyps, "hyps_b": hyps_b,
                           "annotations": annotations, "b": b and k != 1})
        self.write("manifest.csv", "\n".join(lines) + "\n")
        return scenes


def model_scenes(scenes, b):
    """The scenes as the pooled curve of model A or B takes them."""
    return [dict(s, hyps=s["hyps_b"]) if b else s for s in scenes if not b or s["b"]]


class PooledCurves(Dataset):
    """metrics.csv, metrics_b.csv and scenes.csv against the oracle."""

    def test_the_curves_and_the_table_against_the_oracle(self):
        scenes = self.make()
        status, out, err = run_report(["manifest.csv", "0.1", "-1", "0.55", "-o", "out"], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), ["Wrote out/%s" % n for n in
                                            ("metrics.csv", "metrics_b.csv", "scenes.csv",
                                             "index.html")])
        for b, name in ((False, "metrics.csv"), (True, "metrics_b.csv")):
            with self.subTest(model="B" if b else "A"):
                rows, total, _ = oracle_curve(model_scenes(scenes, b))
                written = read_csv(os.path.join(self.dir, "out", name))
                self.assertEqual(written[0], ["cand_thres", "candidates", "matched", "unmatched",
                                              "missed", "precision", "recall", "f1"])
                self.assertGreater(len(rows), 50)
                expected = [[F(r[0]), r[1], r[2], r[1] - r[2], total - r[2], r[3], r[4], r[5]]
                            for r in rows]
                got = [[F(float(w[0])), int(w[1]), int(w[2]), int(w[3]), int(w[4]), float(w[5]),
                        float(w[6]), float(w[7])] for w in written[1:]]
                self.assert_same_list(got, expected, name)
        table = read_csv(os.path.join(self.dir, "out", "scenes.csv"))
        self.assertEqual(table[0], ["scene", "vertices", "hypotheses", "candidates", "matched",
                                    "missed", "precision", "recall", "AP", "candidates B",
                                    "matched B", "missed B", "precision B", "recall B", "AP B",
                                    "error"])
        for s, row in zip(scenes, table[1:]):
            with self.subTest(scene=s["name"]):
                self.assertEqual(row[0], s["name"])
                # The scene's page has the verdict tab when the scene has annotations.
                with open(os.path.join(self.dir, "out", "scenes", s["name"] + ".html")) as f:
                    page = f.read()
                if s["annotations"] is None:
                    self.assertNotIn('"annotations":', page)
                else:
                    self.assertIn('"annotations":%d,' % len(s["annotations"]), page)
                self.assertEqual(int(row[2]), len(s["hyps"]))
                for j, model in enumerate([s] + ([dict(s, hyps=s["hyps_b"])] if s["b"] else [])):
                    cells = row[3 + 6 * j:9 + 6 * j]
                    n, m = oracle_counts(model, F(0.55)) if s["annotations"] is not None else (
                        len(ombrelo.candidates(model["hyps"], s["human"], 0.55)), None)
                    self.assertEqual(int(cells[0]), n)
                    if m is None:
                        self.assertEqual(cells[1:], [""] * 5)
                        continue
                    total = len(s["annotations"])
                    _, _, ap = oracle_curve([model])
                    self.assertEqual(cells[1:3], [str(m), str(total - m)])
                    self.assertEqual([float(c) if c else None for c in cells[3:6]],
                                     [m / n if n else None, m / total if total else None, ap])
                if not s["b"]:
                    self.assertEqual(row[9:15], [""] * 6)
                self.assertEqual(row[15], "")

    def test_python_gives_the_same_bytes(self):
        self.make()
        self.assertEqual(run_report(["manifest.csv", "0.1", "-1", "0.55", "-o", "cli"],
                                    self.dir)[0], 0)
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.assertEqual(ombrelo.report("manifest.csv", 0.1, -1, 0.55, "module"), [])
            with self.assertRaisesRegex(ValueError, r"Invalid manifest 'human.off', line 1"):
                ombrelo.report("human.off", 0.1, -1, 0.55, "never")
        finally:
            os.chdir(cwd)
        self.assert_same_tree("module", tree(os.path.join(self.dir, "cli")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "never")))


class Failures(Dataset):
    """What the user sees, and what is on disk, when a scene or the manifest is bad."""

    def expect_scene_failure(self, name, error, replace):
        self.make(b=False)
        for file, text in replace.items():
            if text is None:
                os.remove(os.path.join(self.dir, file))
            else:
                self.write(file, text)
        status, out, err = run_report(["manifest.csv", "0.1", "-1", "0.5", "-o", "out"], self.dir)
        self.assertEqual(status, 1)
        self.assertIn("Wrote out/index.html", out)
        self.assertEqual(err, "ombrelo-report: scene '%s' failed: %s\n" % (name, error))
        rows = {r[0]: r for r in read_csv(os.path.join(self.dir, "out", "scenes.csv"))[1:]}
        self.assertEqual(rows[name][1:], [""] * 8 + [error])
        for other, row in rows.items():
            if other != name:
                self.assertEqual(row[-1], "")
                self.assertTrue(os.path.isfile(os.path.join(self.dir, "out", "scenes", other + ".html")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "scenes", name + ".html")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", "thumbs", name + ".png")))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out", ".cache", name + ".result")))
        with open(os.path.join(self.dir, "out", "index.html")) as f:
            self.assertIn('<div class="error">%s</div>' % error.replace("'", "'"), f.read())

    def test_a_malformed_scene(self):
        self.expect_scene_failure(
            "scene-2", "Invalid OFF file 'scene-2.off', line 3: vertex 1 of 4 holds 2 coordinates; 3 are "
            "needed.",
            {"scene-2.off": "OFF\n4 1 0\n0 0\n0 0 0\n0 0 0\n0 0 0\n3 0 1 2\n"})

    def test_a_missing_file(self):
        self.expect_scene_failure(
            "scene-1", "Cannot read 'scene-1_a.txt': No such file or directory",
            {"scene-1_a.txt": None})

    def test_a_response_file_that_is_not_what_it_seems(self):
        self.expect_scene_failure(
            "scene-1", "Invalid response file 'scene-1_a.txt', line 1: 'x' is not a record count: "
            "the file should start with the number of records (a header line?)",
            {"scene-1_a.txt": "x y z angle score\n1\n0 0 0 0 1\n"})

    def test_malformed_annotations(self):
        self.expect_scene_failure(
            "scene-0", "Invalid annotations file 'scene-0_truth.csv', line 2: z 'three' is not a number.",
            {"scene-0_truth.csv": "x,y,z,angle\n1,2,three,4\n"})

    def test_a_scene_killed_for_its_memory(self):
        """The kernel's out-of-memory killer ends one scene's process: that scene fails, the
        others go on."""
        self.make(b=False, count_scale=30, repeat=2)
        # A scene's process may end between being seen and being killed: then try again.
        for _ in range(5):
            p = subprocess.Popen(["taskset", "-c", "0", REPORT, "manifest.csv", "0.1", "-1",
                                  "0.5", "-o", "out"], cwd=self.dir, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            children = "/proc/%d/task/%d/children" % (p.pid, p.pid)

            def a_child():
                with open(children) as f:
                    return f.read().split() or None
            pids = harness.wait_until(a_child, what="a scene's process")
            os.kill(int(pids[0]), signal.SIGKILL)
            out, err = p.communicate(timeout=300)
            if p.returncode:
                break
            shutil.rmtree(os.path.join(self.dir, "out"))
        self.assertEqual(p.returncode, 1)
        failed = err.splitlines()
        self.assertEqual(len(failed), 1, err)
        self.assertRegex(failed[0], r"^ombrelo-report: scene 'scene-\d' failed: the scene's "
                                    r"process ended by signal 9 \(Killed, perhaps for lack of "
                                    r"memory\)$")
        rows = read_csv(os.path.join(self.dir, "out", "scenes.csv"))[1:]
        self.assertEqual(sum(1 for r in rows if r[-1]), 1)
        self.assertEqual(len(rows), 10)

    def test_a_bad_manifest_is_refused_before_any_work(self):
        head = "name,scene,human,response\n"
        row = "a,scene-0.off,human.off,scene-0_a.txt\n"
        cases = [
            ("a duplicate name", head + row + "b,x,y,z\n" + row,
             "line 4: the name 'a' is taken by line 2"),
            ("names differing by case", head + row + row.replace("a,", "A,", 1),
             "line 3: the name 'A' is taken by line 2 (names differ by case alone)"),
            ("a name that is not a file name", head + row.replace("a,", "a/b,", 1),
             "line 2: the name 'a/b' holds a character other than A-Z a-z 0-9 . _ -"),
            ("a hidden name", head + row.replace("a,", ".a,", 1),
             "line 2: the name '.a' starts with a point"),
            ("a missing column", "name,scene,human\n", "line 1: the header names no column 'response'"),
            ("an unknown column", head.strip() + ",respons_b\n" + row.strip() + ",x\n",
             "line 1: unknown column 'respons_b' (the columns are name, scene, human, response, "
             "annotations, response_b)"),
            ("a short line", head + "\n\n" + "a,scene-0.off,human.off\n",
             "line 4: 3 fields, the header names 4"),
            ("an empty path", head + "a,scene-0.off,,scene-0_a.txt\n",
             "line 2: the scene 'a' has no human"),
            ("an open quote", head + 'a,"scene-0.off,human.off,x\n', "line 2: a quoted field is not closed"),
            ("no scene", head, "line 2: the manifest lists no scene"),
        ]
        self.make()
        for what, text, message in cases:
            with self.subTest(what):
                self.write("bad.csv", text)
                status, out, err = run_report(["bad.csv", "0", "1", "0.5", "-o", "out"], self.dir)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "ombrelo-report: Invalid manifest 'bad.csv', %s\n" % message)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))
        status, _, err = run_report(["nowhere.csv", "0", "1", "0.5", "-o", "out"], self.dir)
        self.assertEqual(status, 1)
        self.assertEqual(err, "ombrelo-report: Cannot read manifest 'nowhere.csv': "
                              "No such file or directory\n")

    def test_quoted_fields_and_paths_from_the_manifests_folder(self):
        self.make(b=False)
        os.makedirs(os.path.join(self.dir, "lists"))
        self.write("lists/m.csv", '\ufeffresponse,name,human,scene\r\n"../scene-0_a.txt",'
                                  '"a,b"x,../human.off,../scene-0.off\r\n')
        status, _, err = run_report(["lists/m.csv", "0", "1", "0.5", "-o", "out"], self.dir)
        self.assertIn("text after a quoted field's closing quote", err)
        self.write("lists/m.csv", '\ufeffresponse,name,human,scene\r\n"../scene-0_a.txt",'
                                  'first,../human.off,"../scene-0.off"\r\n')
        status, _, err = run_report(["lists/m.csv", "0", "1", "0.5", "-o", "out"], self.dir)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(read_csv(os.path.join(self.dir, "out", "scenes.csv"))[1][:3],
                         ["first", "169", "160"])

    def test_usage(self):
        for args, problem in ((["m.csv", "0", "1"], "four arguments are needed, 3 given"),
                              (["m.csv", "0", "-1", "0.5"], "option '-o DIR' is needed"),
                              (["m.csv", "0", "1", "2", "-o"], "option '-o' needs a value"),
                              (["m.csv", "0", "1", "2", "-o", "x", "--fast"],
                               "unknown option '--fast'")):
            with self.subTest(args=args):
                status, out, err = run_report(args, self.dir)
                self.assertEqual((status, out), (255, ""))
                self.assertTrue(err.startswith("ombrelo-report: %s\nUsage: ombrelo-report" % problem),
                                err)


class Index(Dataset):
    """index.html in headless Chromium: its table, outputs and curves against the CSV files,
    at the slider's start and wherever a user moves it."""

    def row_texts(self, browser):
        return browser.js("""return Array.from(document.querySelectorAll('#scenes tbody tr'),
            r => Array.from(r.cells, c => c.textContent))""")

    def check_slider(self, b, scenes, metrics, values):
        """At each slider value: the outputs against metrics.csv's row at that threshold, and
        every row's counts against the oracle's."""
        for value in values:
            with self.subTest(position=value):
                b.js("const s = document.getElementById('cand-thres'); s.value = arguments[0];"
                     "s.dispatchEvent(new Event('input'))", value)
                c = F(float(b.js("return document.getElementById('cand-thres-value').value")))
                for j, suffix in enumerate(("", "-b")):
                    reached = [r for r in metrics[j] if F(float(r[0])) >= c]
                    p = "%.4f" % float(reached[-1][5]) if reached else ""
                    r = "%.4f" % float(reached[-1][6]) if reached else "%.4f" % 0
                    self.assertEqual(b.js("return [document.getElementById(arguments[0]).value,"
                                          "document.getElementById(arguments[1]).value]",
                                          "precision" + suffix, "recall" + suffix), [p, r])
                for s, row in zip(scenes, self.row_texts(b)):
                    for j, model in enumerate([s, dict(s, hyps=s["hyps_b"])]):
                        if j == 1 and not s["b"]:
                            continue
                        cells = row[3 + 6 * j:8 + 6 * j]
                        if s["annotations"] is None:
                            n = len(ombrelo.candidates(model["hyps"], s["human"], c))
                            self.assertEqual(cells, [str(n), "", "", "", ""])
                            continue
                        n, m = oracle_counts(model, c)
                        total = len(s["annotations"])
                        self.assertEqual(cells, [str(n), str(m), str(total - m),
                                                 "%.4f" % (m / n) if n else "",
                                                 "%.4f" % (m / total) if total else ""])

    def open_index(self, b, out):
        b.driver.get("about:blank")
        b.driver.get_log("performance")
        b.driver.get("file://" + os.path.join(out, "index.html"))
        harness.wait_until(lambda: b.js("return window.ombreloReport && ombreloReport.ready"),
                           what="the index to start")
        self.assertEqual([e for e in b.driver.get_log("browser") if e["level"] == "SEVERE"], [])

    def test_a_slider_over_more_scores_than_it_has_stops(self):
        """Full-precision scores: the slider stops at 2048 thresholds spread over them, each
        exact."""
        from html_test import Browser
        from selenium.webdriver.common.by import By

        scenes = self.make(count_scale=12, rounded=False)
        self.assertEqual(run_report(["manifest.csv", "0.1", "-1", "0.55", "-o", "out"],
                                    self.dir)[0], 0)
        out = os.path.join(self.dir, "out")
        metrics = [read_csv(os.path.join(out, n))[1:] for n in ("metrics.csv", "metrics_b.csv")]
        self.assertGreater(len(metrics[0]) + len(metrics[1]), 2100)
        with Browser() as b:
            self.open_index(b, out)
            slider = b.driver.find_element(By.ID, "cand-thres")
            self.assertEqual(slider.get_attribute("max"), "2047")
            self.check_slider(b, scenes, metrics, (0, 700, 2046, 2047))

    def test_the_numbers_against_the_csv_files(self):
        from html_test import Browser
        from selenium.webdriver.common.by import By

        scenes = self.make()
        self.assertEqual(run_report(["manifest.csv", "0.1", "-1", "0.55", "-o", "out"],
                                    self.dir)[0], 0)
        out = os.path.join(self.dir, "out")
        table = read_csv(os.path.join(out, "scenes.csv"))
        metrics = [read_csv(os.path.join(out, n))[1:] for n in ("metrics.csv", "metrics_b.csv")]
        with Browser() as b:
            self.open_index(b, out)
            header = b.js("return Array.from(document.querySelectorAll('#scenes th'), "
                          "h => h.textContent)")
            self.assertEqual(header, table[0][:-1])
            shown = lambda cells: [c if k < 6 or (k - 3) % 6 < 3 or not c else "%.4f" % float(c)
                                   for k, c in enumerate(cells)]
            self.assertEqual([r[1:] for r in self.row_texts(b)], [shown(r)[1:-1] for r in table[1:]])
            self.assertEqual([r[0] for r in self.row_texts(b)], [r[0] for r in table[1:]])
            for j, suffix in enumerate(("", "-b")):
                _, _, ap = oracle_curve(model_scenes(scenes, j == 1))
                self.assertEqual(b.js("return document.getElementById(arguments[0]).value",
                                      "average-precision" + suffix), "%.4f" % ap)
            slider = b.driver.find_element(By.ID, "cand-thres")
            top = int(slider.get_attribute("max"))
            self.check_slider(b, scenes, metrics, (0, 1, top // 3, top // 2, top - 1, top))
            # Sorting by a column, then back the other way.
            b.driver.find_element(By.XPATH, "//th[text()='candidates']").click()
            counts = [int(r[3]) for r in self.row_texts(b) if r[3]]
            self.assertEqual(counts, sorted(counts))
            b.driver.find_element(By.XPATH, "//th[text()='candidates']").click()
            counts = [int(r[3]) for r in self.row_texts(b) if r[3]]
            self.assertEqual(counts, sorted(counts, reverse=True))
            images = b.js("return Array.from(document.images, i => [i.getAttribute('src'), "
                          "i.loading, i.parentNode.getAttribute('href')])")
            self.assertEqual(sorted(images), [["thumbs/%s.png" % s["name"], "lazy",
                                               "scenes/%s.html" % s["name"]] for s in scenes])
            for src, _, href in images:
                self.assertTrue(os.path.isfile(os.path.join(out, src)))
                self.assertTrue(os.path.isfile(os.path.join(out, href)))
            # printf's rounding, ties to even, where toFixed rounds them up.
            values = [k / 32 for k in range(33)] + [k / 7 for k in range(8)] + [0.12345, 0.99995]
            self.assertEqual(b.js("return arguments[0].map(ombreloReport.fixed4)", values),
                             ["%.4f" % v for v in values])
            requests = [json.loads(e["message"])["message"] for e in b.driver.get_log("performance")]
            urls = [m["params"]["request"]["url"] for m in requests
                    if m["method"] == "Network.requestWillBeSent"]
            self.assertEqual([u for u in urls if not u.startswith("file://" + out)
                              and not u.startswith(("chrome://", "chrome-untrusted://"))], [])


class Resume(Dataset):
    """A run stopped by SIGTERM leaves whole files; the next run ends with the same bytes."""

    def test_sigterm_then_a_second_run(self):
        # More scenes, each large enough to stop between them, on one core.
        self.make(count_scale=20, repeat=6)
        args = ["manifest.csv", "0.1", "-1", "0.5", "-o"]
        self.assertEqual(run_report(args + ["whole"], self.dir)[0], 0)
        expected = tree(os.path.join(self.dir, "whole"))
        cache = os.path.join(self.dir, "cut", ".cache")
        p = subprocess.Popen(["taskset", "-c", "0", REPORT] + args + ["cut"], cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        harness.wait_until(lambda: os.path.isdir(cache) and len(os.listdir(cache)) >= 3,
                           what="three scenes to finish")
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=60)
        self.assertEqual(p.returncode, -signal.SIGTERM)
        kept = tree(os.path.join(self.dir, "cut"))
        self.assertLess(len(kept), len(expected), "the run ended before the signal")
        for name, data in kept.items():
            self.assertEqual(data, expected[name], name)  # whole, or not there
        status, _, _ = run_report(args + ["cut"], self.dir)
        self.assertEqual(status, 0)
        self.assert_same_tree("cut", expected)

    def test_a_changed_input_is_run_again(self):
        self.make(b=False)
        args = ["manifest.csv", "0.1", "-1", "0.5", "-o", "out"]
        self.assertEqual(run_report(args, self.dir)[0], 0)
        before = read_csv(os.path.join(self.dir, "out", "scenes.csv"))
        self.write("scene-3_a.txt", "1\n0 -300 0 0 0.99\n")
        self.assertEqual(run_report(args, self.dir)[0], 0)
        after = read_csv(os.path.join(self.dir, "out", "scenes.csv"))
        self.assertEqual([r[:3] for r in after if r[0] == "scene-3"], [["scene-3", "208", "1"]])
        self.assertEqual([r for r in after if r[0] != "scene-3"],
                         [r for r in before if r[0] != "scene-3"])


class Dask(Dataset):
    """A scheduler and two workers on this machine give the local run's bytes."""

    def test_a_scheduler_and_two_workers(self):
        self.make()
        port = free_port()
        address = "tcp://127.0.0.1:%d" % port
        env = dict(os.environ)
        processes = [subprocess.Popen(["/usr/bin/dask-scheduler", "--host", "127.0.0.1", "--port",
                                       str(port), "--no-dashboard"], env=env, cwd="/",
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
        try:
            for _ in range(2):
                processes.append(subprocess.Popen(
                    ["/usr/bin/dask-worker", address, "--nthreads", "2", "--no-dashboard",
                     "--local-directory", tempfile.mkdtemp(dir=self.dir)],
                    env=env, cwd="/", stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            from distributed import Client
            with Client(address, timeout=60) as client:
                client.wait_for_workers(2, timeout=60)
                args = ["manifest.csv", "0.1", "-1", "0.55", "-o"]
                self.assertEqual(run_report(args + ["local"], self.dir)[0], 0)
                status, out, err = run_report(args + ["dask", "--dask", address], self.dir)
                self.assertEqual((status, err), (0, ""), out)
                self.assertEqual(out.splitlines(), ["Wrote dask/%s" % n for n in
                                                    ("metrics.csv", "metrics_b.csv", "scenes.csv",
                                                     "index.html")])
                local = tree(os.path.join(self.dir, "local"))
                self.assert_same_tree("dask", local)
                self.assertEqual(ombrelo.report(os.path.join(self.dir, "manifest.csv"), 0.1, -1,
                                                0.55, os.path.join(self.dir, "module"),
                                                client=client), [])
                self.assert_same_tree("module", local)
        finally:
            for p in reversed(processes):
                p.send_signal(signal.SIGINT)
            for p in processes:
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()


class Progress(Dataset):
    """A progress line on a terminal, and nothing of it in a pipe."""

    def test_on_a_terminal_and_in_a_pipe(self):
        self.make(b=False)
        args = [REPORT, "manifest.csv", "0.1", "-1", "0.5", "-o", "out"]
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.dir)
            os.execv(REPORT, args)
        shown = b""
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        _, status = os.waitpid(pid, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        text = shown.decode()
        self.assertRegex(text, r"\r5 of 5 scenes done, 0:\d\d elapsed\x1b\[K\r?\n")
        self.assertRegex(text, r"\r1 of 5 scenes done, 0:\d\d elapsed, about 0:\d\d left")
        _, out, _ = run_report(args[1:], self.dir)
        self.assertNotIn("scenes done", out)


if __name__ == "__main__":
    REPORT = harness.program_option("--report", "OMBRELO_REPORT", "ombrelo-report")
    unittest.main(verbosity=2)
