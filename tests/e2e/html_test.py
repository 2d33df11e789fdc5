"""ombrelo-render --html: the page opened from disk in Debian's headless Chromium (software
WebGL), driven through its controls and its URL fragment as a user would, and read back
through its read-only hook (window.ombrelo). Every threshold triple is compared byte for byte
with what --export and --candidates write for the same triple. Needs no X display.

    /usr/bin/python3 html_test.py --render path/to/ombrelo-render
"""

import base64
import io
import json
import math
import os
import shlex
import struct
import subprocess
import tempfile
import unittest

import numpy as np
from PIL import Image
from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import harness

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)
EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
BACKGROUND = (230, 230, 255)

# A floor of 4 x 3 quadrangles (1200 x 900) with a triangle and a segment beside it.
FLOOR = ["%d 0 %d" % (300 * i, 300 * j) for j in range(4) for i in range(5)]
SCENE_VERTICES = FLOOR + ["1500 0 0", "1500 -400 0", "1500 0 600"]
SCENE_FACES = [(5 * j + i, 5 * j + i + 1, 5 * (j + 1) + i + 1, 5 * (j + 1) + i)
               for j in range(3) for i in range(4)] + [(20, 21, 22), (0, 21)]
SCENE = "OFF\n%d %d 0\n%s\n%s\n" % (
    len(SCENE_VERTICES), len(SCENE_FACES), "\n".join(SCENE_VERTICES),
    "\n".join("%d %s" % (len(f), " ".join(map(str, f))) for f in SCENE_FACES))
# A wedge of 200 x 400 x 100: the suppression reaches 100, 200 and 50 from a candidate.
HUMAN = ("OFF\n6 5 0\n0 0 0\n200 0 0\n100 0 100\n0 -400 0\n200 -400 0\n100 -400 100\n"
         "3 0 1 2\n3 3 5 4\n4 0 3 4 1\n4 1 4 5 2\n4 2 5 3 0\n")
# x y z angle score: ties (one pair suppressing the other), zero and negative scores, and
# entries far outside the room, which weigh no vertex but can still be candidates.
RESPONSES = """12
300 -200 300 0 0.8
330 -200 300 0.1 0.8
900 -200 600 1 0.8
600 -200 0 2 0.5
620 -200 10 2.2 0.5
0 -200 900 0 0
1200 -200 900 3 -0.25
1180 -200 880 3 -0.25
90000 -200 90000 0 0.95
-50000 0 0 1 0.3
300 -200 600 0 -0.6
1500 -200 300 0.5 0.35
"""
# min_thres, max_thres, cand_thres: each a column of the table below.
CRAFTED_TRIPLES = [
    ("0", "1", "0"),
    ("0.3", "0.8", "0.5"),       # a threshold on the tied scores
    ("-0.5", "-1", "-0.3"),      # a negative min_thres, max from the highest score
    ("0.9", "0.2", "-1"),        # min above max; every candidate down to -0.6
    ("0.5", "-1", "2"),          # cand above every score: no figure
    ("0.8", "0.8", "0.8"),       # a range of nothing, at the tie
    ("-2", "0", "0.35"),
    # Each puts a fixture value where one band's formula is an exact integer (the blue, green,
    # red rise and the green fall): a colour rounded once in double lands on the other side.
    ("-0.2", "1", "-1"),         # 0, the faces no weight reaches
    ("-0.95", "0.55", "-0.3"),   # -0.25, a figure
    ("-0.55", "0.3", "-1"),      # 0
    ("-0.2", "0.65", "0.4"),     # 0.5, a figure and the faces it weighs
    # Thresholds that are not finite, in the spellings strtod reads.
    ("NaN", "1", "nan"),
    ("-inf", "INF", "-Inf"),
    ("0", "inf", "NaN"),
]
EXAMPLE_TRIPLES = [("0.02", "-1", "0.03"), ("0.5", "0.3", "0.6"), ("-0.1", "-1", "0.9")]


def render(args, cwd):
    p = subprocess.run([RENDER] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def ply_face_colours(path):
    """The red, green, blue bytes of every face of a PLY as the product writes it (binary
    little-endian, float vertices, a uchar-counted int list and three uchars per face)."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    counts = {}
    for line in data[:end].decode("ascii").splitlines():
        words = line.split()
        if words[0] == "element":
            counts[words[1]] = int(words[2])
    at, out = end + 12 * counts["vertex"], bytearray()
    for _ in range(counts["face"]):
        at += 1 + 4 * data[at]
        out += data[at:at + 3]
        at += 3
    return bytes(out)


def floats(texts):
    """Threshold texts as the floats the tool reads, NaN as a string so that it compares."""
    return ["nan" if math.isnan(v) else v for v in (float(np.float32(t)) for t in texts)]


def covered(image):
    """The pixels that are not the background, without the viewer's axes in the lower left."""
    a = np.asarray(image.convert("RGB"), dtype=np.int16)
    mask = np.any(a != np.array(BACKGROUND), axis=2)
    mask[-60:, :60] = False
    return mask


class Browser:
    """Debian's Chromium, headless with software WebGL, on a fresh profile."""

    def __enter__(self):
        options = Options()
        options.binary_location = "/usr/bin/chromium"
        self.profile = tempfile.mkdtemp(prefix="ombrelo-chromium-")
        for a in ["--headless=new", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
                  "--disable-background-networking", "--user-data-dir=" + self.profile,
                  "--window-size=1400,1200"]:
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        return self

    def __exit__(self, *exc):
        self.driver.quit()
        subprocess.run(["rm", "-rf", self.profile])

    def open(self, path, fragment=""):
        self.driver.get("file://" + os.path.abspath(path) + fragment)
        harness.wait_until(lambda: self.driver.execute_script(
            "return window.ombrelo && (window.ombrelo.ready || window.ombrelo.error)"),
            what="the page to load")
        error = self.driver.execute_script("return window.ombrelo.error")
        if error:
            raise AssertionError("the page failed: " + error)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def fragment(self, fragment):
        """Sets the address's fragment and returns once the page has taken it: hashchange is
        dispatched later, as a task of its own, so a script run just after the assignment may
        still see the page as it was."""
        self.driver.execute_async_script("""const [fragment, done] = arguments;
            if (location.hash === fragment) { done(); return; }
            window.addEventListener("hashchange", () => done(), { once: true });
            location.hash = fragment;""", fragment)

    def type_into(self, element_id, text):
        """Types into a field and leaves it, as a user would (the change event)."""
        field = self.driver.find_element(By.ID, element_id)
        field.click()
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text, Keys.TAB)

    def set_through_controls(self, min_thres, max_thres, cand_thres):
        auto = self.driver.find_element(By.ID, "max-auto")
        self.type_into("min", min_thres)
        if float(max_thres) == -1:
            if not auto.is_selected():
                auto.click()
        else:
            if auto.is_selected():
                auto.click()
            self.type_into("max", max_thres)
        self.type_into("cand", cand_thres)

    def read_back(self, view):
        return {"faces": base64.b64decode(self.js("return ombrelo.faceColours(%d)" % view)),
                "drawn": base64.b64decode(self.js("return ombrelo.drawnColours(%d)" % view)),
                "rows": [f["row"] for f in self.js("return ombrelo.figures()")],
                "table": self.table()}

    def table(self):
        """Every row of the candidates table, cell by cell, scrolled through as a user would
        (the rows in sight alone are in the document)."""
        return self.js("""
            const box = document.getElementById('rows'), seen = new Map();
            for (let top = 0; ; top += Math.max(1, box.clientHeight / 2)) {
              box.scrollTop = top;
              box.dispatchEvent(new Event('scroll'));
              for (const r of document.querySelectorAll('#candidates tbody tr'))
                seen.set(Number(r.dataset.i), Array.from(r.cells, c => c.textContent));
              if (box.scrollTop < top) break;
            }
            box.scrollTop = 0;
            box.dispatchEvent(new Event('scroll'));
            return Array.from(seen.keys()).sort((a, b) => a - b).map(i => seen.get(i));""")


class PageTestCase(harness.TempDirTestCase):
    @classmethod
    def setUpClass(cls):
        cls.browser = Browser().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.browser.__exit__(None, None, None)

    def inputs(self, name):
        if name == "example":
            return [os.path.join(EXAMPLES, n) for n in ("room.off", "person.off", "response.txt")]
        return [self.write("scene.off", SCENE), self.write("human.off", HUMAN),
                self.write("responses.txt", RESPONSES)]

    def opened(self, inputs, triple, fragment=""):
        """The browser on the page of a run with those inputs and thresholds."""
        page = os.path.join(self.dir, "page.html")
        status, _, err = render(["--no-png", "--html", page] + inputs + list(triple), self.dir)
        self.assertEqual(status, 0, err)
        self.browser.open(page, fragment)
        return self.browser

    def check_moves_draw_as_a_new_pose(self, page, view, moves):
        """Views 3 and 4 draw the scene once per pose and the figures over it when a threshold
        moves: after each move the picture is, to the byte, the one drawn whole when the pose
        changes (a turn) at those thresholds, in WebGL2 and WebGL1."""
        b = self.browser
        picture = lambda: np.asarray(Image.open(io.BytesIO(base64.b64decode(
            b.js("return ombrelo.picture()").split(",", 1)[1]))).convert("RGB"))
        def turn():
            """A left-button drag across the view, as a user makes it; the picture must change."""
            before, canvas = picture(), b.driver.find_element(By.ID, "view")
            # one move event, so that both pictures take the same turn
            ActionChains(b.driver, duration=0).move_to_element_with_offset(canvas, -40, 0) \
                .click_and_hold().move_by_offset(40, 0).release().perform()
            b.js("ombrelo.finish()")
            self.assertNotEqual(np.count_nonzero(np.any(picture() != before, axis=2)), 0,
                                "the drag turned the view")

        start = "#view=%d" % view
        for query in ("", "?webgl1"):
            moved = {}
            b.driver.get("about:blank")  # a load, not a move of the fragment
            b.open(page + query, start)
            turn()
            for move in moves:
                b.fragment(start + "&" + move)
                moved[move] = picture()
            for move in moves:
                with self.subTest(query=query, move=move):
                    b.driver.get("about:blank")
                    b.open(page + query, start)
                    b.js("ombrelo.finish()")  # the pose taken at the first thresholds
                    b.fragment(start + "&" + move)
                    turn()
                    whole = picture()
                    self.assertGreater(np.count_nonzero(np.any(whole != BACKGROUND, axis=2)),
                                       5000)
                    self.assertEqual(np.count_nonzero(np.any(whole != moved[move], axis=2)), 0)

    def expected(self, inputs, triple):
        out = os.path.join(self.dir, "_".join(triple))
        os.mkdir(out)
        status, _, err = render(["--no-png", "--export", out, "--candidates",
                                 os.path.join(out, "c.csv"), "--"] + inputs + list(triple),
                                self.dir)
        self.assertEqual(status, 0, err)
        with open(os.path.join(out, "c.csv")) as f:
            rows = f.read().splitlines()[1:]
        return {2: ply_face_colours(os.path.join(out, "view2.ply")),
                3: ply_face_colours(os.path.join(out, "view3.ply")), "rows": rows}


class Exactness(PageTestCase):
    """Each triple set through the controls, then through the fragment, against the files."""

    def check_triples(self, name, triples):
        inputs = self.inputs(name)
        page = os.path.join(self.dir, "page.html")
        status, out, err = render(["--no-png", "--html", page, "--"] + inputs + list(triples[0]),
                                  self.dir)
        self.assertEqual(status, 0, err)
        self.assertIn("Wrote %s\n" % page, out)
        b = self.browser
        b.open(page)
        for triple in triples:
            want = self.expected(inputs, triple)
            for how in ("controls", "fragment"):
                with self.subTest(name=name, triple=triple, how=how):
                    if how == "controls":
                        b.fragment("#view=2")
                        b.set_through_controls(*triple)
                    else:
                        b.fragment("#view=1")
                        b.fragment("#view=3&min=%s&max=%s&cand=%s" % triple)
                    # As text: JSON has no infinities and no NaN.
                    state = b.js("const s = ombrelo.state(); "
                                 "return [s.min, s.max, s.cand].map(String)")
                    self.assertEqual(floats(state), floats(triple))
                    got2, got3 = b.read_back(2), b.read_back(3)
                    self.assertEqual(got2["faces"], want[2], "view 2's face colours")
                    self.assertEqual(got2["drawn"], want[2], "view 2's colours as drawn")
                    self.assertEqual(got3["faces"], want[3], "view 3's face colours")
                    self.assertEqual(got3["rows"], want["rows"])
                    # Cell by cell: five to a row, each the CSV's field.
                    self.assertEqual(got3["table"], [r.split(",") for r in want["rows"]])
                    self.assertIn("%d candidates shown" % len(want["rows"]),
                                  b.driver.find_element(By.ID, "candidates").text)
            # The fragment follows the controls, and the command line reproduces the triple.
            command = b.js("return document.getElementById('command').value").split()
            self.assertEqual(floats(command[-3:]), floats(triple))

    def test_a_crafted_fixture(self):
        self.check_triples("crafted", CRAFTED_TRIPLES)

    def test_the_example(self):
        self.check_triples("example", EXAMPLE_TRIPLES)

    def test_a_slider_moves_the_heat_map(self):
        inputs = self.inputs("crafted")
        b = self.opened(inputs, ["0", "1", "0"], "#view=2")
        b.js("""const s = document.getElementById('min-slider');
                s.value = '0.5'; s.dispatchEvent(new Event('input', {bubbles: true}));""")
        self.assertIn("min=0.5", b.js("return location.hash"))
        self.assertEqual(b.read_back(2)["faces"], self.expected(inputs, ("0.5", "1", "0"))[2])

    def test_a_view_that_is_not_1_2_or_3_is_left_out(self):
        inputs = self.inputs("crafted")
        b = self.opened(inputs, ["0", "1", "0"], "#view=9&min=0.25")
        self.assertEqual([b.js("return ombrelo.state()")[k] for k in ("view", "min")], [1, 0.25])
        self.assertEqual(b.js("return location.hash"), "#view=1&min=0.25&max=1&cand=0")
        for hash, cand in (("#view=2", 0), ("#view=&cand=0.5", 0.5), ("#view=0&cand=0.25", 0.25),
                           ("#view=3x&cand=0.75", 0.75)):
            with self.subTest(hash=hash):
                b.fragment(hash)
                harness.wait_until(lambda: b.js("return ombrelo.state().cand") == cand,
                                   what="the fragment's change to apply")
                self.assertEqual(b.js("return ombrelo.state().view"), 2)

    def test_a_selected_figure_goes_with_its_row(self):
        # cand_thres raised past the selected figure's score takes its row away, and the
        # figure's selection and outline with it; lowered again, the row is back, unselected.
        inputs = self.inputs("crafted")
        b = self.opened(inputs, ["0", "1", "-1"], "#view=3")
        rows = b.driver.find_elements(By.CSS_SELECTOR, "#candidates tbody tr")
        self.assertGreater(len(rows), 4)
        rows[3].click()
        b.js("ombrelo.finish()")
        score = float(b.js("return ombrelo.figures()[3].row").split(",")[4])
        marked = lambda: b.js("""return [ombrelo.state().selected, ombrelo.marker().visible,
            document.querySelectorAll('#candidates tr.selected').length]""")
        self.assertEqual(marked(), [3, True, 1])
        for cand, want in ((score, [3, True, 1]), (score + 0.01, [-1, False, 0]),
                           (-1, [-1, False, 0])):
            with self.subTest(cand=cand):
                b.type_into("cand", repr(cand))
                b.js("ombrelo.finish()")
                self.assertEqual(marked(), want)
        self.assertEqual(len(b.driver.find_elements(By.CSS_SELECTOR, "#candidates tbody tr")),
                         len(rows))

    def test_the_command_line_runs_as_shown(self):
        # Paths that start with '-' or hold a quote, thresholds typed in strtod's hexadecimal
        # and an infinite one: the shown command, run, gives the page's candidates.
        names = ["-scene.off", "human's copy.off", "responses.txt"]
        for name, text in zip(names, (SCENE, HUMAN, RESPONSES)):
            self.write(name, text)
        self.assertEqual(render(["--no-png", "--html", "page.html", "--"] + names +
                                ["0", "1", "0"], self.dir)[0], 0)
        b = self.browser
        b.open(os.path.join(self.dir, "page.html"), "#view=3&min=-inf")
        b.type_into("max", "0x10")
        b.type_into("cand", "0x1p-2")
        state = b.js("return ombrelo.state()")
        self.assertEqual([state["max"], state["cand"]], [16, 0.25])
        command = b.js("return document.getElementById('command').value")
        self.assertTrue(command.startswith("ombrelo-render -- "), command)
        p = subprocess.run(shlex.quote(RENDER) + " --no-png --candidates c.csv" +
                           command[len("ombrelo-render"):], shell=True, cwd=self.dir,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(os.path.join(self.dir, "c.csv")) as f:
            rows = f.read().splitlines()[1:]
        self.assertEqual(rows, [f["row"] for f in b.js("return ombrelo.figures()")])
        self.assertGreater(len(rows), 0)

    def test_the_page_names_its_heat_radius_and_the_command_keeps_it(self):
        inputs = self.inputs("crafted")
        for radius, option in (("500", []), ("37.5", ["--heat-radius", "37.5"])):
            page = os.path.join(self.dir, "page.html")
            status, _, err = render(["--no-png", "--html", page] + option + inputs +
                                    ["0", "1", "0"], self.dir)
            self.assertEqual(status, 0, err)
            b = self.browser
            b.open(page)
            shown = b.js("return document.getElementById('heat-radius').textContent")
            self.assertIn(" %s scene units" % radius, shown)
            command = b.js("return document.getElementById('command').value")
            self.assertEqual("--heat-radius" in command, bool(option), command)
            if option:
                self.assertIn("--heat-radius 37.5 --", command)

    def test_the_controls_as_they_look(self):
        # The sliders step by 0.001 from round ends while a typed value keeps its digits; a
        # legend of an empty range says so instead of drawing a bar; a selected figure is
        # outlined at once; the command line's underscores are not cut off.
        inputs = self.inputs("crafted")
        names = [self.write("my_scene.off", SCENE)] + inputs[1:]
        b = self.opened(names, ["0", "1", "-1"], "#view=2")
        self.assertEqual(b.js("""const s = document.getElementById('min-slider');
                                 return [s.step, s.min, s.max]"""), ["0.001", "-0.601", "1"])
        b.js("""const s = document.getElementById('min-slider');
                s.value = '0.2346'; s.dispatchEvent(new Event('input'));""")
        self.assertEqual(b.js("return ombrelo.state().min"), float(np.float32(0.235)))
        b.type_into("min", "0.23456")
        self.assertEqual(b.js("return ombrelo.state().min"), float(np.float32(0.23456)))
        legend = lambda: b.js("return document.getElementById('legend').getAttribute("
                              "'aria-label')")
        bar = lambda: b.js("""return Array.from(document.getElementById('legend')
            .getContext('2d').getImageData(620, 240, 1, 1).data)""")
        b.js("ombrelo.finish()")
        self.assertEqual(legend(), "Colour scale from min_thres 0.23456 to max_thres 1")
        self.assertEqual(bar()[3], 255)
        for hash, text in (("#min=0.8&max=0.8", "min_thres 0.8 = max_thres 0.8"),
                           ("#min=0.9&max=0.2", "min_thres 0.9 is above max_thres 0.2"),
                           ("#min=nan&max=1", "min_thres nan, max_thres 1")):
            with self.subTest(hash=hash):
                b.fragment(hash)
                b.js("ombrelo.finish()")
                self.assertEqual(legend(), "Empty colour scale: " + text)
                self.assertEqual(bar()[3], 0)
        # The command line's field is tall enough for the text's descenders.
        heights = b.js("""const c = document.getElementById('command'), s = getComputedStyle(c);
            return [c.clientHeight, parseFloat(s.fontSize)]""")
        self.assertGreaterEqual(heights[0], 1.5 * heights[1])

    def test_a_selected_figure_is_outlined_at_once(self):
        # In the first frame after the click, with no move of the view, where the figure is.
        inputs = self.inputs("example")
        b = self.opened(inputs, ["0.2", "-1", "0.5"], "#view=3")
        magenta = lambda: np.count_nonzero(np.all(np.asarray(Image.open(io.BytesIO(
            base64.b64decode(b.js("return ombrelo.picture()").split(",", 1)[1]))).convert(
                "RGB")) == (255, 0, 255), axis=2))
        self.assertEqual(magenta(), 0)
        b.driver.find_elements(By.CSS_SELECTOR, "#candidates tbody tr")[2].click()
        self.assertGreater(magenta(), 100)
        row = [float(v) for v in b.js("return ombrelo.figures()[2].row").split(",")]
        pose = b.js("return ombrelo.marker().pose")
        self.assertEqual([pose[3], pose[7], pose[11]], [float(np.float32(v)) for v in row[:3]])

    def test_a_malformed_fragment_part_is_left_out(self):
        # A hand-made link with a stray '%': that part is skipped, the others still apply.
        inputs = self.inputs("crafted")
        b = self.opened(inputs, ["0", "1", "0"], "#view=2&min=%&cand=0.5")
        state = b.js("return window.ombrelo.state()")
        self.assertEqual((state["view"], state["min"], state["cand"]), (2, 0, 0.5))
        b.driver.get_log("browser")  # what came before
        b.fragment("#min=%25x%&cand=0.25")
        harness.wait_until(lambda: b.js("return window.ombrelo.state().cand") == 0.25,
                           what="the fragment's change to apply")
        errors = [e["message"] for e in b.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(errors, [])


class Drawing(PageTestCase):
    """What the page draws and what it asks of the network."""

    def test_view_1_covers_the_pixels_view1_png_covers(self):
        inputs = self.inputs("example")
        page = os.path.join(self.dir, "page.html")
        status, _, err = render(["-o", self.dir, "--html", page] + inputs + ["0.02", "-1", "0.03"],
                                self.dir)
        self.assertEqual(status, 0, err)
        self.browser.open(page)
        for view in (1, 2, 3):
            with self.subTest(view=view):
                self.browser.fragment("#view=%d" % view)
                url = self.browser.js("return ombrelo.picture()")
                shown = Image.open(io.BytesIO(base64.b64decode(url.split(",", 1)[1])))
                self.assertEqual(shown.size, (640, 480))
                mine = covered(shown)
                if view == 1:
                    theirs = covered(Image.open(os.path.join(self.dir, "view1.png")))
                    differ = np.count_nonzero(mine != theirs)
                    self.assertLess(differ, 0.05 * np.count_nonzero(theirs),
                                    "%d of %d pixels differ" % (differ,
                                                                 np.count_nonzero(theirs)))
                else:
                    self.assertGreater(np.count_nonzero(mine), 10000)

    def test_webgl2_draws_what_webgl1_draws(self):
        # WebGL2 shares vertices between faces and takes each face's colour from the vertex its
        # triangles end on, and draws the heat map in two passes, the second alone redrawn when
        # a threshold moves; WebGL1 gives every corner its colour and draws all at once. The
        # pictures must agree but for rounding.
        # The crafted scene has quadrangles, a segment and a face that no weight reaches.
        pictures = {}
        for name, triple in (("example", ("0.02", "-1", "0.03")), ("crafted", ("0", "1", "0"))):
            inputs = self.inputs(name)
            page = os.path.join(self.dir, name + ".html")
            self.assertEqual(render(["--no-png", "--html", page] + inputs + list(triple),
                                    self.dir)[0], 0)
            for query, webgl in (("", 2), ("?webgl1", 1)):
                self.browser.open(page + query)
                self.assertEqual(self.browser.js("return [ombrelo.webgl, ombrelo.twoPass]"),
                                 [webgl, webgl == 2])
                for view, slider in ((1, None), (2, None), (2, "0.3"), (2, "0.1"), (3, None)):
                    self.browser.fragment("#view=%d" % view)
                    if slider:
                        self.browser.js("""const s = document.getElementById('min-slider');
                            s.value = arguments[0]; s.dispatchEvent(new Event('input'));""",
                                        slider)
                    url = self.browser.js("return ombrelo.picture()")
                    pictures[webgl, name, view, slider] = np.asarray(Image.open(io.BytesIO(
                        base64.b64decode(url.split(",", 1)[1]))).convert("RGB"), dtype=np.int16)
        for key in [k[1:] for k in pictures if k[0] == 2]:
            with self.subTest(scene=key[0], view=key[1], min_thres=key[2]):
                differ = np.abs(pictures[(2,) + key] - pictures[(1,) + key]).max(axis=2)
                self.assertLessEqual(differ.max(), 1)
                self.assertLess(np.count_nonzero(differ), 0.01 * differ.size)

    def test_a_threshold_move_draws_what_a_fresh_pose_draws(self):
        inputs = self.inputs("example")
        page = os.path.join(self.dir, "page.html")
        self.assertEqual(render(["--no-png", "--html", page] + inputs + ["0.02", "-1", "0.9"],
                                self.dir)[0], 0)
        self.check_moves_draw_as_a_new_pose(page, 3, ["cand=0.5", "cand=0.3", "cand=0.6",
                                                      "cand=0.3&min=0.1"])

    def test_no_request_while_it_loads_and_runs(self):
        inputs = self.inputs("crafted")
        page = os.path.join(self.dir, "page.html")
        self.assertEqual(render(["--no-png", "--html", page] + inputs + ["0", "1", "0"],
                                self.dir)[0], 0)
        b = self.browser
        b.driver.get("about:blank")
        b.driver.get_log("performance")  # what came before this page
        b.open(page)
        b.fragment("#view=3&min=0.2")
        b.driver.find_element(By.CSS_SELECTOR, "#candidates tbody tr").click()
        self.assertEqual(b.js("return ombrelo.state().selected"), 0)
        requests = [json.loads(e["message"])["message"] for e in b.driver.get_log("performance")]
        urls = [m["params"]["request"]["url"] for m in requests
                if m["method"] == "Network.requestWillBeSent"]
        # The browser's own pages (chrome://) may load in the background, and the worker that
        # inflates the data runs a script the page made in memory (blob:); nothing else.
        self.assertEqual([u for u in urls if not u.startswith("file://" + page)
                          and not u.startswith(("chrome://", "chrome-untrusted://", "blob:null/"))],
                         [])
        self.assertIn("file://" + page, urls)
        self.assertEqual(b.js("return performance.getEntriesByType('resource').length"), 0)


class Scale(PageTestCase):
    """Pages of many survivors stay usable: the table holds the rows in sight, and figures
    past a stated cost are drawn when asked for."""

    def responses(self, count):
        # Out of each other's reach (the wedge reaches 100 on x), best first.
        return "%d\n%s\n" % (count, "\n".join(
            "%d -200 %d 0 %r" % (300 * (i % 500), 300 * (i // 500), 1 - i / count)
            for i in range(count)))

    def test_a_table_of_200k_rows_holds_those_in_sight(self):
        inputs = [self.write("scene.off", SCENE), self.write("human.off", HUMAN),
                  self.write("responses.txt", self.responses(200000))]
        b = self.opened(inputs, ["0", "1", "2"], "#view=3&cand=-inf")
        b.js("ombrelo.finish()")
        self.assertIn("200000 candidates shown", b.driver.find_element(By.ID, "candidates").text)
        in_document = lambda: b.js("""return Array.from(document.querySelectorAll(
            '#candidates tbody tr'), r => Number(r.dataset.i))""")
        self.assertEqual(in_document(), list(range(20)))
        self.assertEqual(b.js("return ombrelo.state().drawn"), 200000)
        # Scrolled to the end, the last rows, as the CSV has them.
        b.js("""const box = document.getElementById('rows'); box.scrollTop = box.scrollHeight;
                box.dispatchEvent(new Event('scroll'));""")
        self.assertEqual(in_document(), list(range(199980, 200000)))
        last = b.js("return document.querySelector('#candidates tbody tr:last-child').innerText")
        self.assertEqual(last.split(), ["149700", "-200", "119700", "0", "5e-06"])
        # A click on a figure's row far down selects it.
        b.driver.find_elements(By.CSS_SELECTOR, "#candidates tbody tr")[-1].click()
        self.assertEqual(b.js("return ombrelo.state().selected"), 199999)

    def test_figures_past_the_cost_are_drawn_when_asked_for(self):
        # A human of 20,000 triangles (a 100 x 100 grid of quadrangles) at 1000 places: 20M
        # triangles, past the 16M the page draws unasked.
        grid = ["%d 0 %d" % (i, j) for j in range(101) for i in range(101)]
        quads = ["4 %d %d %d %d" % (101 * j + i, 101 * j + i + 1, 101 * (j + 1) + i + 1,
                                    101 * (j + 1) + i) for j in range(100) for i in range(100)]
        human = "OFF\n%d %d 0\n%s\n%s\n" % (len(grid), len(quads), "\n".join(grid),
                                            "\n".join(quads))
        inputs = [self.write("scene.off", SCENE), self.write("grid.off", human),
                  self.write("responses.txt", self.responses(1000))]
        b = self.opened(inputs, ["0", "1", "-1"], "#view=3")
        cost = lambda: b.js("""return [ombrelo.state().drawn, document.getElementById('cost')
            .textContent, document.getElementById('draw-all').hidden]""")
        self.assertEqual(cost(), [800, "View 3 draws the best 800 of 1000 figures (16.0M "
                                       "triangles); all of them would be 20.0M.", False])
        b.driver.find_element(By.ID, "draw-all").click()
        b.js("ombrelo.finish()")
        self.assertEqual(cost(), [1000, "View 3 draws 1000 figures of 20000 triangles: 20.0M "
                                        "triangles.", True])
        self.assertEqual(len(b.js("return ombrelo.figures()")), 1000)


class Failures(harness.TempDirTestCase):
    """A page that cannot be written, or a run that cannot start: as for the other files."""

    def test_bad_output_paths(self):
        inputs = [self.write("scene.off", SCENE), self.write("human.off", HUMAN),
                  self.write("responses.txt", RESPONSES), "0", "1", "0"]
        os.mkdir(os.path.join(self.dir, "folder"))
        for path, reason in [(os.path.join(self.dir, "folder"), "Is a directory"),
                             (os.path.join(self.dir, "missing", "p.html"),
                              "No such file or directory")]:
            with self.subTest(path=path):
                before = sorted(os.listdir(self.dir))
                status, out, err = render(["--no-png", "--html", path] + inputs, self.dir)
                self.assertEqual(status, 1)
                self.assertEqual(err, "ombrelo-render: Cannot write '%s': %s\n" % (path, reason))
                self.assertEqual(out, "")
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_bad_input_fails_as_without_the_page(self):
        inputs = [os.path.join(self.dir, "nothing.off"), self.write("human.off", HUMAN),
                  self.write("responses.txt", RESPONSES), "0", "1", "0"]
        page = os.path.join(self.dir, "p.html")
        with_page = render(["--no-png", "--html", page] + inputs, self.dir)
        without = render(["--no-png", "--candidates", os.path.join(self.dir, "c.csv")] + inputs,
                         self.dir)
        self.assertNotEqual(with_page[0], 0)
        self.assertEqual(with_page, without)
        self.assertFalse(os.path.exists(page))


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "ombrelo-render")
    unittest.main(verbosity=2)
