"""The scene pages' compare tab (view 5) in headless Chromium, on a report of crafted scenes
and two models: present only with a second model; A's and B's heat maps on one colour range
against the module's heat_colours at that range; the difference of the faces' heat values
against max_weights; the diverging scale's colours; one pose for the three viewports.

    /usr/bin/python3 report_compare_test.py --report path/to/ombrelo-report
(with the build's python folder on PYTHONPATH, for the oracle)
"""

import base64
import io
import os
import unittest

import numpy as np
from PIL import Image

import harness
import report_test

import ombrelo

F = np.float32
BACKGROUND = (230, 230, 255)


def face_heat(mesh, hyps):
    """Each face's heat value: the largest of its first three vertices' max_weights."""
    w = ombrelo.max_weights(mesh, hyps)
    faces = np.asarray(mesh.faces)
    return w[faces[:, :3]].max(axis=1)


def diverging(d, r):
    """The diverging scale, written out: white at 0, red (+r) and blue (-r) at the ends."""
    if not r > 0 or d == 0:
        return [255, 255, 255]
    t = F(F(d) / F(r))
    fade = F(F(255) * F(F(1) - abs(t)))
    c = 0 if fade <= 0 else 255 if fade >= 255 else int(fade)
    return [255, c, c] if t > 0 else [c, c, 255]


def rgb(text):
    return np.frombuffer(base64.b64decode(text), dtype=np.uint8).reshape(-1, 3)


class CompareTab(report_test.Dataset):
    def picture(self, b):
        data = b.js("return ombrelo.picture()").split(",", 1)[1]
        return np.asarray(Image.open(io.BytesIO(base64.b64decode(data))).convert("RGB"))

    def drag(self, b, fraction):
        """A left-button drag on the compare canvas, as a user makes it, from fraction of its
        width."""
        from selenium.webdriver.common.action_chains import ActionChains
        from selenium.webdriver.common.by import By

        canvas = b.driver.find_element(By.ID, "compare-view")
        width = canvas.size["width"]
        ActionChains(b.driver).move_to_element_with_offset(
            canvas, int(width * (fraction - 0.5)), 0).click_and_hold().move_by_offset(
            30, 10).release().perform()
        b.js("ombrelo.finish()")

    def test_the_compare_tab(self):
        from html_test import Browser

        scenes = self.make()
        # B scores lower than A at its best, so that the shared range is A's; A has nothing
        # in one corner, so that B is higher there.
        s = scenes[0]
        s["hyps_b"][:, 4] = (s["hyps_b"][:, 4] * F(0.8)).astype(F)
        s["hyps"] = s["hyps"][(s["hyps"][:, 0] > 700) | (s["hyps"][:, 2] > 700)]
        self.write("scene-0_a.txt", report_test.response_text(s["hyps"]))
        self.write("scene-0_b.txt", report_test.response_text(s["hyps_b"]))
        self.assertEqual(report_test.run_report(["manifest.csv", "0.1", "-1", "0.55", "-o", "out"],
                                                self.dir)[0], 0)
        pages = os.path.join(self.dir, "out", "scenes")
        with Browser() as b:
            # Without a second model: no tab, and #view=5 is left out as #view=9 is.
            b.open(os.path.join(pages, "scene-1.html"), "#view=5")
            self.assertIsNone(b.js("return ombrelo.compare()"))
            self.assertEqual(b.js("return ombrelo.state().view"), 1)
            self.assertTrue(b.js("return document.querySelector(\"[data-view='5']\").hidden"))

            mesh = ombrelo.read_mesh(os.path.join(self.dir, "scene-0.off"))
            b.open(os.path.join(pages, "scene-0.html"), "#view=5")
            self.assertFalse(b.js("return document.querySelector(\"[data-view='5']\").hidden"))
            self.assertEqual(b.js("return ombrelo.state().view"), 5)
            self.assertTrue(b.js("return document.getElementById('stage').hidden"))
            # One colour range: min_thres to the larger of the two models' auto max_thres.
            tops = [F(max(0.0, float(h[:, 4].max()))) for h in (s["hyps"], s["hyps_b"])]
            self.assertNotEqual(tops[0], tops[1])
            for fragment, top in (("#view=5&min=0.1&max=-1&cand=0.55", max(F(0.1), *tops)),
                                  ("#view=5&min=0.25&max=0.7&cand=0.55", F(0.7))):
                with self.subTest(fragment=fragment):
                    b.fragment(fragment)
                    c = b.js("return ombrelo.compare()")
                    self.assertEqual(F(c["max"]), top)
                    minimum = c["min"]
                    for key, hyps in (("a", s["hyps"]), ("b", s["hyps_b"])):
                        np.testing.assert_array_equal(
                            rgb(c[key]), ombrelo.heat_colours(mesh, hyps, minimum, float(top)))
            # The difference of the faces' heat values, its range, and its colours.
            c = b.js("return ombrelo.compare()")
            difference = face_heat(mesh, s["hyps"]) - face_heat(mesh, s["hyps_b"])
            np.testing.assert_array_equal(np.array(c["difference"], dtype=F), difference)
            self.assertEqual(F(c["range"]), np.abs(difference).max())
            self.assertGreater(c["range"], 0)
            colours = rgb(c["colours"])
            picked = [int(np.argmax(difference)), int(np.argmin(difference)),
                      int(np.argmin(np.abs(difference)))] + list(range(0, len(difference), 37))
            for j in picked:
                self.assertEqual(list(colours[j]), diverging(difference[j], c["range"]), j)
            far = int(np.argmax(np.abs(difference)))
            self.assertEqual(list(colours[far]), [255, 0, 0] if difference[far] > 0 else [0, 0, 255])
            self.assertLess(difference.min(), 0, "B higher somewhere: the blue half is tried")
            label = b.js("return document.getElementById('compare-legend').getAttribute("
                         "'aria-label')")
            self.assertIn("A − B", label)

            # One pose: the three viewports show the scene's same outline, and a drag in any
            # of them turns all three.
            # (Each viewport's part that its legend and title leave alone.)
            third = lambda p, v: p[24:, 640 * v:640 * v + 440]
            outline = lambda p: np.all(p == BACKGROUND, axis=2)
            # (The starting pose shows the floor edge on: a first turn brings it into sight.)
            self.drag(b, 0.8)
            before = self.picture(b)
            self.assertEqual(before.shape, (480, 1920, 3))
            self.assertFalse(outline(third(before, 0)).all(), "the scene is in sight")
            for v in (1, 2):
                np.testing.assert_array_equal(outline(third(before, 0)), outline(third(before, v)))
            for fraction in (0.2, 0.5):
                self.drag(b, fraction)
                after = self.picture(b)
                for v in range(3):
                    self.assertFalse(np.array_equal(outline(third(before, v)),
                                                    outline(third(after, v))),
                                     "viewport %d turned by a drag at %s" % (v, fraction))
                for v in (1, 2):
                    np.testing.assert_array_equal(outline(third(after, 0)),
                                                  outline(third(after, v)))
                before = after
            # WebGL1 draws the three maps from a vertex per face corner: the same outline.
            b.driver.get("about:blank")
            b.open(os.path.join(pages, "scene-0.html") + "?webgl1", "#view=5")
            self.assertEqual(b.js("return ombrelo.webgl"), 1)
            self.drag(b, 0.8)
            webgl1 = self.picture(b)
            self.assertFalse(outline(third(webgl1, 0)).all(), "the scene is drawn")
            for v in (1, 2):
                np.testing.assert_array_equal(outline(third(webgl1, 0)), outline(third(webgl1, v)))
            self.assertEqual([e for e in b.driver.get_log("browser") if e["level"] == "SEVERE"],
                             [])


if __name__ == "__main__":
    report_test.REPORT = harness.program_option("--report", "OMBRELO_REPORT", "ombrelo-report")
    unittest.main(verbosity=2)
