"""The viewer where its surroundings fail it: its saves into a working directory that is
read-only or full, and an Escape pressed once while a heavy frame is still being drawn.

    /usr/bin/python3 viewer_hostile_test.py --binary path/to/Ombrelo
"""

import os
import re
import subprocess
import time

import numpy as np
from Xlib import X
from Xlib.ext import xtest

import harness

SCENE = """OFF
4 2 0
0 0 0
100 0 0
100 100 0
0 100 20
3 0 1 2
3 0 2 3
"""
RESPONSES = "1\n50 50 10 0 0.9\n"

# The three saves, the name each takes first, and what CImg's loop shows once it is done.
SAVES = [("s", "CImg_0000.bmp"), ("g", "CImg_0000.off"), ("o", "CImg_0000.cimg")]

# Runs "$@" in the folder "$0" after the mounting command "$1" made it what the test needs (it
# exits with 99 when it cannot), in a private mount namespace that ends with the shell; lists
# the folder at the end.
IN_MOUNTED_FOLDER = ('folder=$0; eval "$1"; shift; cd "$folder" || exit 99; '
                     '"$@"; status=$?; echo "--- listing"; ls -A "$folder"; exit $status')


def private_mounts():
    """None when `unshare -rm` can make a private mount namespace here, else why not."""
    try:
        probe = subprocess.run(["unshare", "-rm", "true"], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except FileNotFoundError:
        return "no unshare"
    if probe.returncode != 0:
        return "no private mount namespace here: %s" % probe.stderr.decode().strip()
    return None


class ViewerSaves(harness.E2ETestCase):
    """Ctrl+S, Ctrl+G and Ctrl+O where no file can be written: one line on standard error
    each, the view goes on, the run ends with 0, and nothing is left in the folder."""

    def inputs(self):
        os.mkdir(os.path.join(self.dir, "in"))
        return [self.write("in/scene.off", SCENE), self.write("in/human.off",
                                                              harness.TRIANGLE_HUMAN),
                self.write("in/responses.txt", RESPONSES), "0", "-1", "0.5"]

    def run_saves(self, folder, mount, reason):
        """Runs Ombrelo in folder, made what it is by the shell command mount; saves three
        times in view 1 and ends the three views. Returns the listing of the folder."""
        os.mkdir(folder)
        probe = subprocess.run(["unshare", "-rm", "sh", "-c", IN_MOUNTED_FOLDER, folder, mount,
                                "true"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if probe.returncode == 99:
            self.skipTest("cannot mount the folder here: %s" % probe.stderr.decode().strip())
        program = harness.Program(
            "unshare", ["-rm", "sh", "-c", IN_MOUNTED_FOLDER, folder, mount, self.binary]
            + self.inputs(), self.dir, self.x.display)
        self.programs.append(program)
        window = self.x.wait_for_window(process=program)
        expected = []
        for letter, name in SAVES:
            line = "Ombrelo: Cannot write '%s': %s\n" % (name, reason)
            expected.append(line)
            self.x.press_until(window, ["Control_L", letter],
                               lambda: program.stderr.endswith(line) or not program.running,
                               what="Ctrl+%s to fail" % letter.upper())
            self.assertTrue(self.x.is_open(window), "Ctrl+%s ended the view" % letter.upper())
        self.assertEqual(program.stderr, "".join(expected))
        # The view goes on: it still moves, and ends only when asked to.
        harness.focus(self.x, window)
        frame = harness.next_frame(self.x, window, None)
        harness.move_pointer(self.x, window, (320, 240))
        harness.mouse_button(self.x, 4, True)
        harness.mouse_button(self.x, 4, False)
        harness.next_frame(self.x, window, frame)
        seen = set()
        for view in range(3):
            seen.add(window)
            self.x.press_escape(window)
            if view < 2:
                window = self.x.wait_for_window(exclude=seen, process=program)
        self.assertEqual(program.wait(), 0, program.stderr)
        self.assertEqual(program.stderr, "".join(expected))
        return program.stdout.split("--- listing\n")[1]

    def test_a_read_only_working_directory(self):
        why = private_mounts()
        if why:
            self.skipTest(why)
        folder = os.path.join(self.dir, "read-only")
        listed = self.run_saves(folder, 'mount -t tmpfs -o ro,size=64k tmpfs "$folder" || exit 99',
                                "Read-only file system")
        self.assertEqual(listed, "")

    def test_a_full_disk(self):
        if os.geteuid() != 0:
            self.skipTest("a full tmpfs needs root")
        why = private_mounts()
        if why:
            self.skipTest(why)
        folder = os.path.join(self.dir, "full")
        listed = self.run_saves(
            folder, 'mount -t tmpfs -o size=64k tmpfs "$folder" || exit 99; '
                    'cat /dev/zero > "$folder/filler" 2>/dev/null; true',
            "No space left on device")
        self.assertEqual(listed, "filler\n")


def heavy_scene(quads=40000):
    """Squares stacked face on, each covering most of the frame: a frame of seconds."""
    vertices, faces = [], []
    for k in range(quads):
        z = k * 0.01
        vertices += ["0 0 %g" % z, "1000 0 %g" % z, "1000 1000 %g" % z, "0 1000 %g" % z]
        faces.append("4 %d %d %d %d" % (4 * k, 4 * k + 1, 4 * k + 2, 4 * k + 3))
    return "OFF\n%d %d 0\n%s\n%s\n" % (len(vertices), len(faces), "\n".join(vertices),
                                       "\n".join(faces))


class KeysDuringAFrame(harness.E2ETestCase):

    def test_an_escape_pressed_once_during_a_frame_ends_the_view_after_it(self):
        args = [self.write("scene.off", heavy_scene()),
                self.write("human.off", harness.TRIANGLE_HUMAN),
                self.write("responses.txt", RESPONSES), "0", "-1", "0.5"]
        # On two cores, so that the frame lasts long enough to press a key in it.
        program = harness.Program("taskset", ["-c", "0,1", self.binary] + args, self.dir,
                                  self.x.display)
        self.programs.append(program)
        window = self.x.wait_for_window(process=program)
        harness.focus(self.x, window)
        frame = harness.next_frame(self.x, window, None, timeout=60, settle=0.5)
        harness.move_pointer(self.x, window, (320, 240))
        harness.mouse_button(self.x, 4, True)  # a wheel notch: a new frame
        harness.mouse_button(self.x, 4, False)
        time.sleep(0.3)
        escape = self.x._keycode("Escape")
        xtest.fake_input(self.x.conn, X.KeyPress, escape)
        xtest.fake_input(self.x.conn, X.KeyRelease, escape)
        self.x.conn.sync()
        time.sleep(0.2)  # the viewer's event thread takes an event every 8 ms
        self.assertTrue(np.array_equal(self.x.screenshot(window), frame),
                        "the frame was done before Escape was released: make it heavier")
        # No more input: the press alone must end the view once the frame is done. The frame
        # may take long on a loaded machine; once it is shown, the loop must not wait for
        # another event, so the window closes within seconds.
        def frame_done():
            if not self.x.is_open(window):
                return True
            try:
                return not np.array_equal(self.x.screenshot(window), frame)
            except AssertionError:  # closed between the two calls
                return True
        harness.wait_until(frame_done, 120, "the frame in which Escape was pressed")
        self.x.wait_closed(window, timeout=5)
        program.kill()


if __name__ == "__main__":
    harness.main()
