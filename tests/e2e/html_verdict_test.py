"""The page's verdict tab in headless Chromium: a page written with annotations, read at
several cand_thres (through the fragment and the slider) against what the same command line
writes (--metrics, --candidates, view4.ply with --export, view4.png with --legend), and a page
of the module's write_html against a matching worked out here, every candidate against every
annotation. Needs the module and no X display.

    PYTHONPATH=build/release/python /usr/bin/python3 html_verdict_test.py --render RENDER
"""

import base64
import io
import math
import os

import numpy as np
from PIL import Image
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

import harness
import html_test
import ombrelo
from html_test import RESPONSES, ply_face_colours, render

# x y z angle: near candidates (one a turn away in heading, one 6.2 away, which is 0.08
# across 2π), two as near one candidate, one at the tolerance's edge, and one nothing reaches.
ANNOTATIONS = [(300, -200, 310, 0.05), (900, -180, 600, 7.3), (610, -200, 5, 8.2),
               (2000, 0, 0, 0), (1500, -200, 300, 6.7), (1190, -200, 890, 3),
               (1170, -200, 870, 3), (350, -200, 300, 0), (600, -200, 600, 0)]
# The wedge reaches 100, 200 and 50 from a candidate: half its extents, 200 x 400 x 100.
TOLERANCE = (100, 200, 50)
CAND = ["-1", "0.95", "0.8", "0.5", "0.35", "0", "-0.25", "2"]
WEDGE_FACES = 5


def within_reach(c, a):
    for k, t in enumerate(TOLERANCE):
        if not float(abs(np.float32(c[k]) - np.float32(a[k]))) <= t:
            return False
    d = math.fmod(abs(float(np.float32(c[3])) - float(np.float32(a[3]))), 2 * math.pi)
    return min(d, 2 * math.pi - d) <= math.pi / 4


def matching(candidates, annotations):
    """Each candidate in turn takes the nearest annotation not yet taken within reach (ties to
    the first in the file), or none."""
    taken, out = set(), []
    for c in candidates:
        best = None
        for j, a in enumerate(annotations):
            if j in taken or not within_reach(c, a):
                continue
            d = sum((float(np.float32(c[k])) - float(np.float32(a[k]))) ** 2 for k in range(3))
            if best is None or d < best[0]:
                best = (d, j)
        out.append(best[1] if best else -1)
        if best:
            taken.add(best[1])
    return out


def rates(matched, candidates, total):
    p = matched / candidates if candidates else float("nan")
    r = matched / total
    f1 = 0 if not candidates or p + r == 0 else 2 * p * r / (p + r)
    return p, r, f1


def fixed4(x):
    return "" if math.isnan(x) else "%.4f" % x


def average_precision(survivors, taken, total):
    """All-point interpolated over the rows at the end of each run of equal scores."""
    rows = []
    for i in range(len(survivors)):
        if i + 1 == len(survivors) or survivors[i + 1][4] != survivors[i][4]:
            matched = sum(1 for j in taken[:i + 1] if j >= 0)
            rows.append(rates(matched, i + 1, total)[:2])
    ap, previous = 0.0, 0.0
    for k, (p, r) in enumerate(rows):
        ap += (r - previous) * max(q for q, _ in rows[k:])
        previous = r
    return ap


def move_to(b, cand, how):
    """cand_thres set on view 4 through the fragment or the slider, and drawn."""
    if how == "fragment":
        b.fragment("#view=4&cand=" + cand)
    else:
        b.js("""const s = document.getElementById('cand-slider');
                s.value = arguments[0];
                s.dispatchEvent(new Event('input', {bubbles: true}));""", cand)
    harness.wait_until(lambda: b.js("return ombrelo.state().cand") == float(np.float32(cand)),
                       what="cand_thres to apply")
    b.js("ombrelo.finish()")


class Verdict(html_test.PageTestCase):
    def candidates(self, inputs, cand):
        out = os.path.join(self.dir, "c.csv")
        status, _, err = render(["--no-png", "--candidates", out, "--"] + inputs +
                                ["0", "1", cand], self.dir)
        self.assertEqual(status, 0, err)
        with open(out) as f:
            return f.read().splitlines()[1:]

    def page(self, annotations, name="page.html"):
        inputs = self.inputs("crafted")
        page = os.path.join(self.dir, name)
        ombrelo.write_html(ombrelo.read_mesh(inputs[0]), ombrelo.read_mesh(inputs[1]),
                           ombrelo.read_hypotheses(inputs[2]), 0, 1, -1, page,
                           annotations=annotations)
        return inputs, page

    def test_numbers_and_tables_at_every_cand_thres(self):
        inputs, page = self.page(np.array(ANNOTATIONS, dtype=np.float32))
        b = self.browser
        b.open(page, "#view=4")
        self.assertFalse(b.driver.find_element(By.CSS_SELECTOR,
                                               "#views button[data-view='4']").get_attribute(
                                                   "hidden"))
        every = [[float(v) for v in r.split(",")] for r in self.candidates(inputs, "-inf")]
        taken = matching(every, ANNOTATIONS)
        self.assertIn(-1, taken)
        self.assertTrue(any(j >= 0 for j in taken))
        ap = fixed4(average_precision(every, taken, len(ANNOTATIONS)))
        for how, values in (("fragment", CAND), ("slider", ["0.8", "0.35", "-0.25"])):
            for cand in values:
                with self.subTest(how=how, cand=cand):
                    move_to(b, cand, how)
                    rows = self.candidates(inputs, cand)
                    k = len(rows)
                    self.assertEqual([[float(v) for v in r.split(",")] for r in rows], every[:k])
                    mine = taken[:k]
                    matched = sum(1 for j in mine if j >= 0)
                    want = [fixed4(x) for x in rates(matched, k, len(ANNOTATIONS))] + [ap]
                    got = [b.js("return document.getElementById(arguments[0]).value", i)
                           for i in ("precision", "recall", "f1", "average-precision")]
                    self.assertEqual(got, want)
                    table = b.js("""return Array.from(document.querySelectorAll(
                        '#candidates tbody tr'), r => Array.from(r.cells, c => c.textContent))""")
                    self.assertEqual(table, [r.split(",") + ["" if j < 0 else str(j)]
                                             for r, j in zip(rows, mine)][:20])
                    missed = [j for j in range(len(ANNOTATIONS)) if j not in mine]
                    cells = b.js("""return Array.from(document.querySelectorAll(
                        '#missed tbody tr'), r => Array.from(r.cells, c => c.textContent))""")
                    self.assertEqual(cells, [[self.text(v) for v in ANNOTATIONS[j]]
                                             for j in missed])
                    # View 4's copies: the candidates by their fate, then the missed.
                    faces = base64.b64decode(b.js("return ombrelo.faceColours(4)"))
                    copies = k + len(missed)
                    tail = faces[len(faces) - 3 * WEDGE_FACES * copies:]
                    fates = [(0, 158, 115) if j >= 0 else (213, 94, 0) for j in mine]
                    fates += [(86, 180, 233)] * len(missed)
                    self.assertEqual([tuple(tail[3 * WEDGE_FACES * c:3 * WEDGE_FACES * c + 3])
                                      for c in range(copies)], fates)
                    self.assertEqual(b.js("return location.hash").split("&")[0], "#view=4")

    @staticmethod
    def text(v):
        """A value of the fixture as the CSV writes it: the shortest float text."""
        return np.format_float_positional(np.float32(v), trim="-")

    def test_a_missed_row_selects_and_centres_its_figure(self):
        _, page = self.page(np.array(ANNOTATIONS, dtype=np.float32))
        b = self.browser
        b.open(page, "#view=4&cand=0.8")
        row = b.driver.find_element(By.CSS_SELECTOR, "#missed tbody tr")
        j = int(row.get_attribute("data-j"))
        row.click()
        b.js("ombrelo.finish()")
        self.assertEqual(b.js("return ombrelo.verdict().selectedMissed"), j)
        marker = b.js("return ombrelo.marker()")
        self.assertTrue(marker["visible"])
        x, y, z = ANNOTATIONS[j][:3]
        self.assertEqual([marker["pose"][3], marker["pose"][7], marker["pose"][11]], [x, y, z])
        self.assertEqual(b.js("return ombrelo.state().selected"), -1)
        # Taken at a lower cand_thres: no longer missed, the selection goes with its row.
        b.fragment("#view=4&cand=-1")
        harness.wait_until(lambda: b.js("return ombrelo.state().cand") == -1, what="the move")
        if j in matching([[float(v) for v in r.split(",")]
                          for r in self.candidates(self.inputs("crafted"), "-1")], ANNOTATIONS):
            self.assertEqual(b.js("return ombrelo.verdict().selectedMissed"), -1)

    def test_a_cand_thres_move_draws_what_a_new_pose_draws(self):
        # The example's room, annotated where some of its hypotheses are.
        inputs = self.inputs("example")
        page = os.path.join(self.dir, "example.html")
        hypotheses = ombrelo.read_hypotheses(inputs[2])
        ombrelo.write_html(ombrelo.read_mesh(inputs[0]), ombrelo.read_mesh(inputs[1]), hypotheses,
                           0.02, -1, 0.9, page, annotations=hypotheses[::7, :4].copy())
        self.check_moves_draw_as_a_new_pose(page, 4, ["cand=0.5", "cand=0.3", "cand=0.6"])

    def test_no_annotations_no_tab(self):
        # Without annotations the tab is hidden and #view=4 is left out as #view=9 is; with an
        # empty list it is there, every candidate unmatched and the rates that need an
        # annotation empty.
        _, plain = self.page(None, "plain.html")
        _, empty = self.page(np.zeros((0, 4), dtype=np.float32), "empty.html")
        b = self.browser
        b.open(plain, "#view=4&cand=0.5")
        self.assertEqual([b.js("return ombrelo.state()")[k] for k in ("view", "cand")], [1, 0.5])
        self.assertEqual(b.js("return ombrelo.verdict()"), None)
        self.assertTrue(b.js("return document.querySelector(\"#views button[data-view='4']\")"
                             ".hidden"))
        self.assertEqual(b.js("return document.querySelectorAll('#candidates th').length"), 5)
        b.open(empty, "#view=4&cand=0.5")
        self.assertEqual(b.js("return ombrelo.state().view"), 4)
        self.assertEqual(b.js("return ombrelo.verdict().numbers"), ["0.0000", "", "", ""])
        self.assertEqual(b.js("return document.querySelectorAll('#candidates th').length"), 6)


# Annotations nothing reaches, in a row behind the room, first in the file: the missed table
# holds more rows than it shows, and the room's missed annotations come past its first 20.
FAR = [(2500 + 100 * i, -200, 1500, 0) for i in range(24)]
# The key's swatches as draw_verdict_legend places them on a 640 x 480 picture.
KEY = [((612, 28 + 22 * k), rgb)
       for k, rgb in enumerate([(0, 158, 115), (213, 94, 0), (86, 180, 233)])]

SCROLLED_ROWS = """
    // Every row of a table that holds those in sight only, scrolled through as a user would.
    const box = document.getElementById(arguments[0]), seen = new Map();
    for (let top = 0; ; top += Math.max(1, box.clientHeight / 2)) {
      box.scrollTop = top;
      box.dispatchEvent(new Event('scroll'));
      for (const r of box.querySelectorAll('tbody tr'))
        seen.set(Number(r.dataset[arguments[1]]), Array.from(r.cells, c => c.textContent));
      if (box.scrollTop < top) break;
    }
    box.scrollTop = 0;
    box.dispatchEvent(new Event('scroll'));
    return Array.from(seen.keys()).sort((a, b) => a - b).map(i => seen.get(i));"""

IN_SIGHT = """
    // Whether the row is in the document, selected, and inside its box's visible part.
    const row = document.querySelector(arguments[0]);
    if (!row) return null;
    const r = row.getBoundingClientRect(), b = row.closest('[id$=box], #rows')
        .getBoundingClientRect();
    return [row.classList.contains('selected'), r.top >= b.top && r.bottom <= b.bottom + 1];"""


class CommandLine(html_test.PageTestCase):
    """The page as a user makes it, `ombrelo-render --html page.html --annotations A`, beside
    the files the same command line writes at each cand_thres."""

    def annotations(self):
        # As CSV, with a column the reader ignores and the values as the CSV writes them.
        rows = FAR + ANNOTATIONS
        self.write("truth.csv", "x,y,z,angle,note\n" + "".join(
            ",".join(Verdict.text(v) for v in r) + ",%d\n" % i for i, r in enumerate(rows)))
        return rows

    def run_at(self, cand, extra=()):
        """ombrelo-render with every verdict output at cand_thres `cand`: the console's
        average precision, the metrics rows, the candidates rows (split) and view 4's face
        colours."""
        out = os.path.join(self.dir, "run " + cand)
        os.makedirs(out, exist_ok=True)
        status, stdout, err = render(
            ["--html", "page.html", "--annotations", "truth.csv", "--metrics", "m.csv",
             "--candidates", "c.csv", "--export", out] + list(extra) +
            ["--", "scene.off", "human.off", "responses.txt", "0", "1", cand], self.dir)
        self.assertEqual(status, 0, err)
        ap = stdout.split("Average precision ", 1)[1].split(" ", 1)[0]
        read = lambda name: open(os.path.join(self.dir, name)).read().splitlines()
        metrics = read("m.csv")
        self.assertEqual(metrics[0], "cand_thres,candidates,matched,unmatched,missed,"
                                     "precision,recall,f1")
        candidates = read("c.csv")
        self.assertEqual(candidates[0], "x,y,z,angle,score,annotation")
        return {"ap": ap, "metrics": [r.split(",") for r in metrics[1:]],
                "rows": [r.split(",") for r in candidates[1:]],
                "view4": ply_face_colours(os.path.join(out, "view4.ply"))}

    def test_the_tab_against_the_files_of_the_same_command_line(self):
        self.inputs("crafted")
        annotations = self.annotations()
        first = self.run_at("0.8")
        b = self.browser
        b.open(os.path.join(self.dir, "page.html"), "#view=4")
        for how, values in (("fragment", ["-1", "0.95", "0.5", "0", "2"]),
                            ("slider", ["0.8", "0.35", "-0.25"])):
            for cand in values:
                with self.subTest(how=how, cand=cand):
                    want = self.run_at(cand)
                    self.assertEqual(want["metrics"], first["metrics"])
                    move_to(b, cand, how)
                    rows = want["rows"]
                    taken = {int(r[5]) for r in rows if r[5]}
                    missed = [j for j in range(len(annotations)) if j not in taken]
                    # The row of the lowest cand_thres that keeps the same candidates.
                    at = [r for r in want["metrics"] if np.float32(r[0]) >= np.float32(cand)]
                    if at:
                        row = at[-1]
                        self.assertEqual([int(v) for v in row[1:5]],
                                         [len(rows), len(taken), len(rows) - len(taken),
                                          len(missed)])
                        numbers = ["" if v == "" else "%.4f" % float(v) for v in row[5:8]]
                    else:
                        self.assertEqual(rows, [])
                        numbers = ["", "0.0000", "0.0000"]
                    got = [b.js("return document.getElementById(arguments[0]).value", i)
                           for i in ("precision", "recall", "f1", "average-precision")]
                    self.assertEqual(got, numbers + [want["ap"]])
                    self.assertEqual(b.js(SCROLLED_ROWS, "rows", "i"), rows)
                    self.assertEqual(b.js(SCROLLED_ROWS, "missed-box", "j"),
                                     [[Verdict.text(v) for v in annotations[j]]
                                      for j in missed])
                    for hook in ("faceColours", "drawnColours"):
                        self.assertEqual(base64.b64decode(b.js("return ombrelo.%s(4)" % hook)),
                                         want["view4"], hook)
                    self.assertEqual(
                        b.js("return document.getElementById('cost').textContent"),
                        "View 4 draws %d figures (%d candidates, %d missed annotations) of 8 "
                        "triangles: 0.0M triangles." % (len(rows) + len(missed), len(rows),
                                                        len(missed)))

    def test_view_4_states_the_cost_of_its_figures(self):
        # A human of 20,000 triangles (a 100 x 100 grid of quadrangles) at 700 candidates and
        # 300 annotations nothing reaches: 20M triangles, past the 16M the page draws unasked,
        # the candidates first.
        grid = ["%d 0 %d" % (i, j) for j in range(101) for i in range(101)]
        quads = ["4 %d %d %d %d" % (101 * j + i, 101 * j + i + 1, 101 * (j + 1) + i + 1,
                                    101 * (j + 1) + i) for j in range(100) for i in range(100)]
        self.write("human.off", "OFF\n%d %d 0\n%s\n%s\n" % (len(grid), len(quads),
                                                           "\n".join(grid), "\n".join(quads)))
        self.write("scene.off", html_test.SCENE)
        self.write("responses.txt", "700\n" + "".join(
            "%d -200 %d 0 %r\n" % (300 * (i % 500), 300 * (i // 500), 1 - i / 700)
            for i in range(700)))
        self.write("truth.csv", "x,y,z,angle\n" + "".join(
            "%d,-200,-5000,0\n" % (300 * i) for i in range(300)))
        self.run_at("-1")
        b = self.browser
        b.open(os.path.join(self.dir, "page.html"), "#view=4")
        cost = lambda: b.js("""return [document.getElementById('cost').textContent,
                                       document.getElementById('draw-all').hidden]""")
        self.assertEqual(cost(), ["View 4 draws the best 800 of 1000 figures (700 candidates, "
                                  "300 missed annotations), the candidates first (16.0M "
                                  "triangles); all of them would be 20.0M.", False])
        b.driver.find_element(By.ID, "draw-all").click()
        self.assertEqual(cost(), ["View 4 draws 1000 figures (700 candidates, 300 missed "
                                  "annotations) of 20000 triangles: 20.0M triangles.", True])

    def picture(self):
        data = self.browser.js("return ombrelo.picture()").split(",", 1)[1]
        return np.asarray(Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB"))

    def test_the_key_and_a_click_on_a_figure(self):
        # The key names the three colours as view4.png's --legend does, in the same swatches;
        # a click on a figure selects its row and scrolls it into sight. Without the responses
        # far out of the room, so that its figures are large enough to see.
        self.inputs("crafted")
        near = [r for r in RESPONSES.splitlines()[1:] if "0000" not in r]
        self.write("responses.txt", "%d\n%s\n" % (len(near), "\n".join(near)))
        self.annotations()
        out = os.path.join(self.dir, "pictures")
        self.run_at("0.8", ["-o", out, "--legend"])
        b = self.browser
        b.open(os.path.join(self.dir, "page.html"), "#view=4")
        b.js("ombrelo.finish()")
        png = np.asarray(Image.open(os.path.join(out, "view4.png")).convert("RGB"))
        page = self.picture()
        for (x, y), rgb in KEY:
            with self.subTest(rgb=rgb):
                for picture in (png, page):
                    self.assertTrue(np.all(picture[y:y + 16, x:x + 16] == rgb))
                    self.assertTrue(np.all(picture[y - 1, x - 1:x + 17] == 0))
                    self.assertTrue(np.all(picture[y + 16, x - 1:x + 17] == 0))
                    # The name, to the swatch's left.
                    self.assertTrue(np.any(picture[y:y + 16, x - 80:x - 4] == 0))
        self.assertEqual(b.js("return document.getElementById('key').getAttribute("
                              "'aria-label')"), "Key: matched rgb(0, 158, 115), unmatched "
                                                "rgb(213, 94, 0), missed rgb(86, 180, 233)")
        b.fragment("#view=3")
        self.assertTrue(b.js("return document.getElementById('key').hidden"))
        b.fragment("#view=4")
        canvas = b.driver.find_element(By.ID, "view")

        def click(x, y):
            """A click at (x, y) from the view's centre, as a user's, the view in sight."""
            b.js("arguments[0].scrollIntoView({block: 'center'})", canvas)
            ActionChains(b.driver).move_to_element_with_offset(canvas, x, y).click().perform()

        # A row centres its figure; a click beside the figures selects nothing, which the
        # click at the centre then selects again. The missed annotation nothing reaches comes
        # past the first 20 rows of its table, which is scrolled back to its top meanwhile.
        far = len(FAR) + 3
        for row, picked, box in (
                ("#missed tbody tr[data-j='%d']" % far,
                 "return ombrelo.verdict().selectedMissed", "missed-box"),
                ("#candidates tbody tr[data-i='1']", "return ombrelo.state().selected", "rows")):
            with self.subTest(row=row):
                b.js("""const box = document.getElementById(arguments[1]);
                        for (let top = 0; !document.querySelector(arguments[0]); top += 50) {
                          box.scrollTop = top;
                          box.dispatchEvent(new Event('scroll'));
                        }""", row, box)
                b.driver.find_element(By.CSS_SELECTOR, row).click()
                b.js("ombrelo.finish()")
                want = b.js(picked)
                self.assertEqual(b.js(IN_SIGHT, row), [True, True])
                click(-310, -230)
                self.assertEqual(b.js(picked), -1)
                b.js("""const box = document.getElementById(arguments[0]);
                        box.scrollTop = 0;
                        box.dispatchEvent(new Event('scroll'));""", box)
                if box == "missed-box":
                    self.assertIsNone(b.js(IN_SIGHT, row))
                click(0, 0)
                b.js("ombrelo.finish()")
                self.assertEqual(b.js(picked), want)
                self.assertEqual(b.js(IN_SIGHT, row), [True, True])
                self.assertTrue(b.js("return ombrelo.marker().visible"))

if __name__ == "__main__":
    html_test.RENDER = harness.program_option("--render", "OMBRELO_RENDER", "ombrelo-render")
    import unittest

    unittest.main(verbosity=2)
