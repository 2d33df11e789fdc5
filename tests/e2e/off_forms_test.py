#!/usr/bin/python3
"""Valid OFF files that CImg's reader misreads, read as their plain forms are.

The same scene and human are written twice: plainly, as CImg's reader takes them, and in the
forms other tools write (a blank first line, counts on the header line, normals and vertex
colours, comments glued to numbers and among the faces, CR-LF, a line of 400 characters). The
renderer must print the same lines and draw the same three pictures of both.

    /usr/bin/python3 off_forms_test.py --render path/to/ombrelo-render
"""

import os
import subprocess
import unittest

import harness

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)

# A wall of 4 × 4 vertices (mm) facing the front view, behind the hypotheses: quads and a
# pentagon.
VERTICES = [(x * 1000.0, y * 1000.0, 4000 + x * 0.125) for y in range(4) for x in range(4)]
FACES = [(0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (4, 5, 9, 8), (5, 6, 10, 9),
         (6, 7, 11, 10), (8, 9, 13, 12), (9, 10, 14, 13), (10, 11, 15, 14, 3)]
HUMAN_VERTICES = [(0.0, 0.0, 0.0), (300.0, 0.0, 0.0), (150.0, 1700.0, 0.0), (150.0, 800.0, 200.0)]
HUMAN_FACES = [(0, 1, 2), (0, 2, 3), (1, 3, 2)]
RESPONSES = "3\n1000 850 1000 0 0.9\n2000 850 2000 0.5 0.6\n500 850 2500 1 0.2\n"


def number(value):
    return ("%.4f" % value).rstrip("0").rstrip(".")


def plain(vertices, faces):
    lines = ["OFF", "%d %d 0" % (len(vertices), len(faces))]
    lines += [" ".join(number(c) for c in v) for v in vertices]
    lines += [" ".join(str(i) for i in (len(f),) + f) for f in faces]
    return "\n".join(lines) + "\n"


def messy(vertices, faces):
    lines = ["", "  ", "# written by a scanner", "CNOFF %d %d 0 # counts here" % (len(vertices), len(faces))]
    for k, v in enumerate(vertices):
        line = " ".join(number(c) for c in v) + " 0 1 0 0.5 0.5 0.5 1"
        if k % 3 == 0:
            line += "#v%d" % k
        lines.append(line)
        if k == 1:
            lines.append("# " + "x" * 400)
    for k, f in enumerate(faces):
        lines.append("\t" + " ".join(str(i) for i in (len(f),) + f) + (" 1 0 0#red" if k == 2 else ""))
        lines.append("# face %d done" % k)
        lines.append("")
    return "\r\n".join(lines) + "\r\n"


class OffForms(harness.TempDirTestCase):

    def render(self, form, scene, human):
        folder = os.path.join(self.dir, form)
        scene_path = self.write(form + "-scene.off", scene)
        human_path = self.write(form + "-human.off", human)
        responses = self.write("responses.txt", RESPONSES)
        result = subprocess.run([RENDER, "-o", folder, scene_path, human_path, responses,
                                 "0", "-1", "0.5"], capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
        out = result.stdout.decode().replace(scene_path, "SCENE").replace(folder, "FOLDER")
        pictures = []
        for view in (1, 2, 3):
            with open(os.path.join(folder, "view%d.png" % view), "rb") as f:
                pictures.append(f.read())
        return out, result.stderr.decode(errors="replace"), pictures

    def test_messy_forms_draw_what_the_plain_forms_draw(self):
        plain_out, plain_err, plain_pictures = self.render(
            "plain", plain(VERTICES, FACES), plain(HUMAN_VERTICES, HUMAN_FACES))
        messy_out, messy_err, messy_pictures = self.render(
            "messy", messy(VERTICES, FACES), messy(HUMAN_VERTICES, HUMAN_FACES))
        self.assertIn("Scene vertices: 16 ", plain_out)
        self.assertEqual(messy_out, plain_out)
        self.assertEqual(messy_err, plain_err)
        for view in range(3):
            self.assertEqual(messy_pictures[view], plain_pictures[view], "view %d" % (view + 1))


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "ombrelo-render")
    unittest.main(verbosity=2)
