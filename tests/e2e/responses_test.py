"""The response file and the thresholds as a run reads them: the "Read" and score range lines,
Ombrelo's warnings and ombrelo-render's refusals of files and thresholds that are not what they
seem, hostile files under an address-space limit, a missing file."""

import os
import shutil

import harness
from input_mistakes import RESPONSE_FILES, THRESHOLD_NAMES, THRESHOLDS

RENDER = None  # set from --render PATH (or OMBRELO_RENDER)

SCENE = """OFF
3 1 0
0 0 0
100 0 0
0 100 0
3 0 1 2
"""
HUMAN = harness.TRIANGLE_HUMAN
MESH_LINES = "Scene: scene.off \nScene vertices: 3 \nHuman vertices: 3 \n"


class ResponseFile(harness.E2ETestCase):

    def setUp(self):
        super().setUp()
        self.write("scene.off", SCENE)
        self.write("human.off", HUMAN)

    def run_three_views(self, responses):
        program = self.start(["scene.off", "human.off", responses, "0", "-1", "0.5"],
                             memory_limit=harness.MEMORY_LIMIT)
        shown = set()
        for end in (self.x.press_escape, self.x.close, self.x.press_escape):
            window = self.x.wait_for_window(exclude=shown, process=program)
            shown.add(window)
            end(window)
        self.assertEqual(program.wait(), 0, program.stderr)
        return program

    def test_ombrelo_reads_as_specified_and_says_what_it_read(self):
        for name, text, score_range, flaw, reading in RESPONSE_FILES:
            with self.subTest(name):
                self.write("responses.txt", text)
                program = self.run_three_views("responses.txt")
                warning = ("Ombrelo: warning: response file 'responses.txt', %s; %s\n"
                           % (flaw, reading) if flaw else "")
                self.assertEqual(program.stderr, warning)
                if score_range is not None:
                    self.assertEqual(program.stdout,
                                     MESH_LINES + "Read responses.txt\n" + score_range + "\n")
                    continue
                self.assertTrue(program.stdout.startswith(MESH_LINES + "Read responses.txt\n"),
                                program.stdout)
                self.assertLessEqual(len(program.stdout.splitlines()), 5, program.stdout)

    def test_ombrelo_render_refuses_what_is_not_what_it_seems(self):
        args = ["-o", "out", "--candidates", "out/c.csv", "--html", "page.html", "scene.off",
                "human.off", "responses.txt", "0", "-1", "0.5"]
        for name, text, _, flaw, _ in RESPONSE_FILES:
            with self.subTest(name):
                self.write("responses.txt", text)
                status, out, err = harness.run(RENDER, args, self.dir)
                on_disk = set(os.listdir(self.dir)) - {"scene.off", "human.off", "responses.txt"}
                if flaw is None:
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(on_disk, {"out", "page.html"})
                    shutil.rmtree(os.path.join(self.dir, "out"))
                    os.remove(os.path.join(self.dir, "page.html"))
                    continue
                self.assertEqual(status, 1)
                self.assertEqual(err, "ombrelo-render: Invalid response file 'responses.txt', "
                                 "%s\n" % flaw)
                self.assertEqual(out, MESH_LINES + "Read responses.txt\n")
                # The folder -o makes, before it checks the table's name, stays empty.
                self.assertEqual(on_disk, {"out"})
                self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [])
                os.rmdir(os.path.join(self.dir, "out"))

    def test_thresholds_that_are_not_numbers(self):
        """Ombrelo takes what strtod makes of them and warns; ombrelo-render refuses them before
        it reads anything."""
        self.write("responses.txt", "1\n0 0 0 0 0.5\n")
        for position, text, refusal, taken in THRESHOLDS:
            with self.subTest(THRESHOLD_NAMES[position] + " " + repr(text)):
                args = ["scene.off", "human.off", "responses.txt", "0", "-1", "0.5"]
                args[position - 1] = text
                status, out, err = harness.run(RENDER, ["-o", "out"] + args, self.dir)
                if refusal is None:
                    self.assertEqual((status, err), (0, ""))
                    shutil.rmtree(os.path.join(self.dir, "out"))
                else:
                    self.assertEqual((status, out, err), (1, "", "ombrelo-render: %s\n" % refusal))
                    self.assertEqual(os.listdir(os.path.join(self.dir, "out")), [])
                    os.rmdir(os.path.join(self.dir, "out"))
                program = self.start(args)
                shown = set()
                for _ in range(3):
                    window = self.x.wait_for_window(exclude=shown, process=program)
                    shown.add(window)
                    self.x.press_escape(window)
                self.assertEqual(program.wait(), 0, program.stderr)
                self.assertEqual(program.stderr, "" if refusal is None else
                                 "Ombrelo: warning: %s; taken as %s\n" % (refusal, taken))

    def test_a_missing_response_file_is_reported_and_all_three_views_still_show(self):
        program = self.run_three_views("missing.txt")
        self.assertEqual(program.stderr, "Cannot read missing.txt\n")
        # What stands for the score range of an empty list is the program's choice.
        self.assertTrue(program.stdout.startswith(MESH_LINES), program.stdout)
        self.assertLessEqual(len(program.stdout.splitlines()), 4, program.stdout)
        self.assertNotIn("Read ", program.stdout)


if __name__ == "__main__":
    RENDER = harness.program_option("--render", "OMBRELO_RENDER", "the renderer")
    harness.main()
