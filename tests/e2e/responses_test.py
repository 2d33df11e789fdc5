"""The response file as a run reads it: the "Read" and score range lines, hostile files under
an address-space limit, a missing file."""

import harness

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

    def test_output_ends_with_the_read_line_and_the_score_range(self):
        # The score range, or None where what stands for it is the program's choice (at most
        # one line).
        cases = [
            ("two records on three lines", "2\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", "0.9 0.3"),
            ("records in any order", "3\n0 0 0 0 0.3 0 0 0 0 0.9 0 0 0 0 0.6", "0.9 0.3"),
            ("a record spanning lines", "1\n1\n2 3\n0.5\n0.25\n", "0.25 0.25"),
            ("count 3 with two records", "3\n1 2 3 0.5 0.9\n4 5 6 1.0 0.3\n", "0.9 0"),
            ("count 2.9 and trailing text", "2.9 1 1 1 0 0.8 2 2 2 0 0.4 3 3 3 0 0.95 junk",
             "0.8 0.4"),
            ("all scores negative", "2\n0 0 0 0 -0.5\n1 1 1 0 -0.25\n", "-0.25 -0.5"),
            ("default notation", "3\n0 0 0 0 2e6\n0 0 0 0 0.00001\n0 0 0 0 0.987654321\n",
             "2e+06 1e-05"),
            ("six significant digits", "1\n0 0 0 0 0.987654321\n", "0.987654 0.987654"),
            ("a number glued to text", "2\n1 1 1 0 0.5abc 2 2 2 0 0.7\n", "0.5 0"),
            ("a first field glued to text", "1 1.5abc 2 3 4 5\n", "0 0"),
            ("count 1e18 with two records", "1e18 1 2 3 0.5 0.9 4 5 6 1.0 0.3\n", "0.9 0"),
            ("empty", "", None),
            ("count -1", "-1 1 2 3 4 5\n", None),
            ("count nan", "nan 1 2 3 4 5\n", None),
            ("count inf", "inf 1 2 3 4 5\n", None),
            ("count 1e400", "1e400 1 2 3 4 5\n", None),
            ("score 1e400", "2 1 2 3 4 1e400 1 2 3 4 5\n", None),
        ]
        for name, text, score_range in cases:
            with self.subTest(name):
                self.write("responses.txt", text)
                program = self.run_three_views("responses.txt")
                self.assertEqual(program.stderr, "")
                if score_range is not None:
                    self.assertEqual(program.stdout,
                                     MESH_LINES + "Read responses.txt\n" + score_range + "\n")
                    continue
                self.assertTrue(program.stdout.startswith(MESH_LINES + "Read responses.txt\n"),
                                program.stdout)
                self.assertLessEqual(len(program.stdout.splitlines()), 5, program.stdout)

    def test_a_missing_response_file_is_reported_and_all_three_views_still_show(self):
        program = self.run_three_views("missing.txt")
        self.assertEqual(program.stderr, "Cannot read missing.txt\n")
        # What stands for the score range of an empty list is the program's choice.
        self.assertTrue(program.stdout.startswith(MESH_LINES), program.stdout)
        self.assertLessEqual(len(program.stdout.splitlines()), 4, program.stdout)
        self.assertNotIn("Read ", program.stdout)


if __name__ == "__main__":
    harness.main()
