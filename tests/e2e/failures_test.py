"""Runs that stop early: the usage stop and the errors that end a run before or at view 1."""

import harness

USAGE = "Usage: ./Ombrelo scene.off human.off response.txt min_thres max_thres cand_thres\n"

SCENE = """OFF
4 2 0
0 0 0
100 0 0
100 100 0
0 100 0
3 0 1 2
3 0 2 3
"""
HUMAN = harness.TRIANGLE_HUMAN
RESPONSES = "1\n50 50 0 0 0.75\n"
SCENE_LINES = "Scene: scene.off \nScene vertices: 4 \n"
ALL_LINES = SCENE_LINES + "Human vertices: 3 \nRead responses.txt\n0.75 0.75\n"


class UsageStop(harness.E2ETestCase):

    def test_fewer_than_six_arguments_print_the_usage_line_and_stop_with_255(self):
        for args in ([], ["scene.off", "human.off", "responses.txt", "0", "-1"]):
            with self.subTest(count=len(args)):
                # Valid files: the run would go on to a window if the stop did not happen.
                self.write("scene.off", SCENE)
                self.write("human.off", HUMAN)
                self.write("responses.txt", RESPONSES)
                status, out, err = self.run_to_end(args)
                self.assertEqual((status, out, err), (255, "", USAGE))
                self.assertEqual(self.x.created_windows(), [])


class EarlyErrors(harness.E2ETestCase):

    def check_failure(self, args, stdout, display=True):
        status, out, err = self.run_to_end(args, display)
        self.assertGreater(status, 0, "a non-zero status, not a signal; stderr %r" % err)
        self.assertEqual(out, stdout)
        self.assertNotEqual(err, "", "CImg reports the error")
        self.assertEqual(self.x.created_windows(), [], "no window")
        return err

    def test_a_mesh_that_cannot_be_read_ends_the_run_with_only_the_lines_before_it(self):
        cases = [
            ("missing scene", {"human.off": HUMAN}, ["missing.off", "human.off"], ""),
            ("missing human", {"scene.off": SCENE}, ["scene.off", "missing.off"], SCENE_LINES),
            ("human without vertices", {"scene.off": SCENE, "human.off": "OFF\n0 0 0\n"},
             ["scene.off", "human.off"], SCENE_LINES),
            ("scene without header", {"scene.off": "0 0 0\n", "human.off": HUMAN},
             ["scene.off", "human.off"], ""),
        ]
        for name, files, meshes, stdout in cases:
            with self.subTest(name):
                for file_name, text in files.items():
                    self.write(file_name, text)
                self.write("responses.txt", RESPONSES)
                err = self.check_failure(meshes + ["responses.txt", "0", "-1", "0.5"], stdout)
                if "missing" in name:
                    self.assertIn("missing.off", err)

    def test_a_face_naming_a_missing_vertex_stops_the_run_before_any_window(self):
        self.write("scene.off", SCENE.replace("3 0 2 3", "3 0 2 4"))
        self.write("human.off", HUMAN)
        self.write("responses.txt", RESPONSES)
        self.check_failure(["scene.off", "human.off", "responses.txt", "0", "-1", "0.5"],
                           ALL_LINES)

    def test_no_display_server_ends_the_run_with_one_clean_line_after_every_console_line(self):
        self.write("scene.off", SCENE)
        self.write("human.off", HUMAN)
        self.write("responses.txt", RESPONSES)
        err = self.check_failure(["scene.off", "human.off", "responses.txt", "0", "-1", "0.5"],
                                 ALL_LINES, display=harness.free_display_name())
        last = [line for line in err.splitlines() if line.strip()][-1]
        self.assertIn("display", last.lower())
        self.assertNotIn("***", last, "a line of the program's own, after CImg's report")


if __name__ == "__main__":
    harness.main()
