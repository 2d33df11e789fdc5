"""The README's command blocks run as written, from the clone's root, as a newcomer types them.

Every ```sh block runs in bash -e and every ```python block in Debian's Python, in order, in a
folder that stands for the clone's root: the clone's entries linked in, build/release the build
under test, so that what the blocks write lands in the folder and not in the clone. A block
after a line "<!-- readme-test: skip (WHY) -->" is not run (the set-up, builds, installs).

    /usr/bin/python3 readme_test.py --build path/to/build
"""

import os
import re
import subprocess
import sys
import unittest

import harness

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = None  # set from --build PATH (or OMBRELO_BUILD_DIR)
BLOCK = re.compile(r"^(<!-- readme-test: skip \((?P<why>[^)]*)\) -->\n)?```(?P<lang>\w*)\n"
                   r"(?P<body>.*?)^```$", re.S | re.M)


def blocks():
    """(line, language, text, why it is skipped or None) of every fenced block."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    return [(text.count("\n", 0, m.start()) + 1, m.group("lang"), m.group("body"), m.group("why"))
            for m in BLOCK.finditer(text)]


class Readme(harness.TempDirTestCase):

    def setUp(self):
        super().setUp()
        for name in os.listdir(ROOT):
            if name not in ("build", ".git"):
                os.symlink(os.path.join(ROOT, name), os.path.join(self.dir, name))
        os.mkdir(os.path.join(self.dir, "build"))
        os.symlink(BUILD, os.path.join(self.dir, "build", "release"))

    def test_the_blocks_run_as_written(self):
        found = blocks()
        runnable = [b for b in found if b[1] in ("sh", "python") and b[3] is None]
        self.assertGreaterEqual(len(runnable), 3, "the README's runnable blocks")
        env = dict(os.environ, HOME=self.dir, PYTHONPATH=os.path.join(BUILD, "python"))
        for line, language, text, _ in runnable:
            with self.subTest(line=line):
                command = (["bash", "-e", "-c", text] if language == "sh"
                           else ["/usr/bin/python3", "-c", text])
                result = subprocess.run(command, cwd=self.dir, env=env, capture_output=True,
                                        text=True, timeout=harness.TIMEOUT * 10)
                self.assertEqual(result.returncode, 0,
                                 "README line %d:\n%s\n%s" % (line, text, result.stderr))
        # What the four ways out of ombrelo-render wrote, under the names the README gives.
        for path in ("pics/view3.png", "meshes/view3.glb", "page.html", "wide/view2.png"):
            self.assertTrue(os.path.isfile(os.path.join(self.dir, path)), path)

    def test_every_block_that_is_not_run_says_why(self):
        for line, language, _, why in blocks():
            if language in ("sh", "python"):
                self.assertNotEqual(why, "", "README line %d" % line)


if __name__ == "__main__":
    BUILD = os.environ.get("OMBRELO_BUILD_DIR")
    if "--build" in sys.argv:
        at = sys.argv.index("--build")
        BUILD = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    if not BUILD or not os.path.isdir(BUILD):
        sys.exit("give the build folder with --build PATH or OMBRELO_BUILD_DIR")
    BUILD = os.path.abspath(BUILD)
    unittest.main(verbosity=2)
