"""Ombrelo's viewer against CImg's own (the oracle, cimg_viewer: the same run shown by
display_object3d), each driven under a fresh `Xvfb -screen 0 1280x1024x24` with the same mouse
actions and keys; every frame and every file the shortcuts write must be equal.

    /usr/bin/python3 viewer_test.py --binary path/to/Ombrelo --oracle path/to/cimg_viewer
"""

import glob
import os
import sys
import time

import numpy as np

import harness
from render_test import ARGS, HUMAN, RESPONSES, describe, room

ORACLE = None  # set from --oracle PATH (or OMBRELO_CIMG_VIEWER)

CENTRE = (320, 240)


# One input per step; each step but those marked still gives a new frame. Buttons: 1 left,
# 2 middle, 3 right, 4 and 5 the wheel.
def press(button, at=CENTRE, still=False):
    return ("press", button, at, still)


def move(at):
    return ("move", at, False)


def release(button, still=False):
    return ("release", button, still)


def wheel(button):
    return ("wheel", button, False)


def keys(*names):
    return ("keys", names, False)


def ctrl(direction, still=False):
    return ("ctrl", direction, still)


def save(letter, extension):
    return ("save", letter, extension, False)


# Moves go along one axis at a time: the viewer reads the pointer's x and y one after the
# other, so that a diagonal jump could be read half done.
VIEW1 = [
    ("turn", [press(1), move((400, 240)), move((400, 170)), release(1)]),
    ("turn from outside the ball", [press(1, (600, 100)), move((600, 400)), release(1)]),
    ("zoom with the right button", [press(3), move((320, 200)), move((320, 290)),
                                    release(3)]),
    ("zoom with the wheel", [wheel(4), wheel(5), wheel(5)]),
    # 475 units nearer: the front of the room passes behind the camera (focale 500).
    ("zoom through the scene", [press(3, (320, 420)), move((320, 40)), release(3)]),
    ("zoom back", [press(3, (320, 40)), move((320, 420)), release(3)]),
    ("shift with the middle button", [press(2, (300, 260)), move((360, 260)), move((360, 300)),
                                      release(2)]),
    ("shift with Ctrl and the left button", [ctrl("down", still=True), press(1),
                                             move((280, 240)), move((280, 200)), release(1),
                                             ctrl("up", still=True)]),
    ("both buttons reset the pose", [press(1), press(3), release(3, still=True),
                                     release(1, still=True)]),
    ("turn again", [press(1), move((260, 240)), move((260, 300)), release(1)]),
    ("z-buffer off", [keys("Control_L", "z")]),
    ("z-buffer on", [keys("Control_L", "z")]),
    ("points", [keys("Control_L", "F1")]),
    ("lines", [keys("Control_L", "F2")]),
    ("flat", [keys("Control_L", "F3")]),
    ("bounding box in motion", [press(1), move((360, 240)), release(1)]),
    ("flat shaded", [keys("Control_L", "F4")]),
    ("Phong", [keys("Control_L", "F6")]),
    ("Gouraud", [keys("Control_L", "F5")]),
    ("single-sided", [keys("Control_L", "t")]),
    ("single-sided, turned round", [keys("Control_L", "t")]),
    ("saved turned round", [save("g", "off")]),
    ("double-sided", [keys("Control_L", "t")]),
    ("no axes", [keys("Control_L", "x")]),
    ("axes", [keys("Control_L", "x")]),
    ("larger window", [keys("Control_L", "d")]),
    ("turn in the larger window", [press(1), move((500, 360)), move((500, 300)), release(1)]),
    ("first size", [keys("Control_L", "r")]),
    ("smaller window", [keys("Control_L", "c")]),
    ("first size again", [keys("Control_L", "r")]),
    ("full screen", [keys("Control_L", "f")]),
    ("windowed", [keys("Control_L", "f")]),
    ("snapshot", [save("s", "bmp")]),
    ("object", [save("g", "off")]),
    ("object as CImg", [save("o", "cimg")]),
]
VIEW2 = [("turn", [press(1), move((250, 240)), move((250, 330)), release(1)])]


class ViewerMatchesCImg(harness.E2ETestCase):

    def test_frames_and_files_equal_cimgs(self):
        ours = self.drive(self.binary, "ours")
        theirs = self.drive(ORACLE, "cimg")
        self.assertEqual(list(ours), list(theirs))
        for label in ours:
            with self.subTest(label):
                a, b = ours[label], theirs[label]
                if isinstance(a, bytes):
                    self.assertTrue(a == b, "%s: the files differ" % label)
                else:
                    self.assertEqual(a.shape, b.shape)
                    difference = np.any(a != b, axis=2)
                    self.assertFalse(difference.any(),
                                     describe(difference) if difference.any() else "")
        # Not only equal to CImg's: what the actions mean.
        self.assertTrue(np.array_equal(ours["view 1: both buttons reset the pose 2"],
                                       ours["view 1: first frame"]))
        self.assertEqual(ours["view 1: larger window 1"].shape, (720, 960, 3))
        self.assertEqual(ours["view 1: first size 1"].shape, (480, 640, 3))
        self.assertEqual(ours["view 1: smaller window 1"].shape, (320, 426, 3))
        self.assertEqual(ours["view 1: full screen 1"].shape, (1024, 1280, 3))
        self.assertEqual(ours["view 1: windowed 1"].shape, (480, 640, 3))

    def drive(self, binary, name):
        """Runs binary on the fixture through all actions; returns the frames and saved files
        by label, in order.

        Each program gets a fresh server. CImg's own viewer, the oracle, gets one without
        MIT-SHM: when it toggles full screen it destroys a shared-memory image the server may
        not have attached yet (on a loaded machine), and Xlib ends it on the BadAccess that
        follows; without the extension it draws through XPutImage, the same pixels."""
        folder = os.path.join(self.dir, name)
        with harness.Xvfb(shared_memory=binary != ORACLE) as x:
            self.x = x
            try:
                return self.drive_on_server(binary, folder)
            finally:
                del self.x

    def drive_on_server(self, binary, folder):
        name = os.path.basename(folder)
        os.mkdir(folder)
        for file_name, text in (("room.off", room()), ("human.off", HUMAN),
                                ("responses.txt", RESPONSES)):
            with open(os.path.join(folder, file_name), "w") as f:
                f.write(text)
        program = harness.Program(binary, ARGS, folder, self.x.display)
        self.programs.append(program)
        results = {}
        seen = set()
        for view, actions in ((1, VIEW1), (2, VIEW2), (3, [])):
            self.window = self.x.wait_for_window(exclude=seen, process=program)
            seen.add(self.window)
            harness.focus(self.x, self.window)
            frame = harness.next_frame(self.x, self.window, None)
            results["view %d: first frame" % view] = frame
            for action, steps in actions:
                for number, step in enumerate(steps, 1):
                    label = "view %d: %s %d" % (view, action, number)
                    try:
                        frame = self.step(folder, step, frame, label, results)
                    except Exception as e:
                        raise AssertionError("%s, %s: %s" % (name, label, e)) from e
                    if not self.x.is_open(self.window):
                        # Full screen is a window of its own, and so is its end.
                        self.window = self.x.wait_for_window(exclude=seen, process=program)
                        seen.add(self.window)
                        harness.focus(self.x, self.window)
                        frame = harness.next_frame(self.x, self.window, None)
                        results[label] = frame
            window = self.window
            if view == 1:
                # Other keys do not end a view, and Ctrl+P and Ctrl+V write nothing.
                files = sorted(os.listdir(folder))
                for held in (["q"], ["Return"], ["Control_L", "p"], ["Control_L", "v"]):
                    harness.hold_keys(self.x, window, held)
                self.assertTrue(self.x.is_open(window), "%s: a key ended the view" % name)
                self.assertEqual(sorted(os.listdir(folder)), files)
                self.x.press_until(window, ["Control_L", "w"],  # but Ctrl+W does
                                   lambda: not self.x.is_open(window), what="Ctrl+W")
            elif view == 2:
                self.x.press_escape(window)
            else:
                self.x.close(window)
        self.assertEqual(program.wait(), 0, program.stderr)
        if binary != ORACLE:
            # Each save names the file it wrote, in one line.
            saved = sorted(f for f in os.listdir(folder)
                           if f.rsplit(".", 1)[-1] in ("bmp", "off", "cimg", "cimgz")
                           and f not in ("room.off", "human.off"))
            wrote = sorted(line[len("Wrote "):] for line in program.stdout.splitlines()
                           if line.startswith("Wrote "))
            self.assertTrue(saved)
            self.assertEqual(wrote, saved)
        return results

    def step(self, folder, step, frame, label, results):
        """Gives one input and returns the frame it leads to (frame itself if still, None if
        the window was replaced)."""
        window = self.window
        kind, still = step[0], step[-1]
        if kind == "press":
            harness.move_pointer(self.x, window, step[2])
            harness.mouse_button(self.x, step[1], True)
        elif kind == "move":
            harness.move_pointer(self.x, window, step[1])
        elif kind == "release":
            harness.mouse_button(self.x, step[1], False)
        elif kind == "wheel":
            harness.move_pointer(self.x, window, CENTRE)
            harness.mouse_button(self.x, step[1], True)
            harness.mouse_button(self.x, step[1], False)
        elif kind == "ctrl":
            harness.key(self.x, "Control_L", step[1] == "down")
        elif kind == "keys":
            def done():
                try:
                    shot = self.x.screenshot(window)
                except AssertionError:  # closed
                    return True
                return shot.shape != frame.shape or not np.array_equal(shot, frame)
            self.x.press_until(window, list(step[1]), done, what="+".join(step[1]))
            if not self.x.is_open(window):
                return None
        elif kind == "save":
            pattern = os.path.join(folder, "CImg_*.%s" % step[2])
            before = set(glob.glob(pattern))
            self.x.press_until(window, ["Control_L", step[1]],
                               lambda: bool(set(glob.glob(pattern)) - before),
                               what="Ctrl+%s to save" % step[1].upper())
            (path,) = set(glob.glob(pattern)) - before
            # "Saving..." shows before the file is opened, "... saved." once it is closed: a
            # frame that holds for half a second is the second.
            frame = harness.next_frame(self.x, window, frame, settle=0.5)
            with open(path, "rb") as f:
                results[label + ": " + os.path.basename(path)] = f.read()
            results[label] = frame
            return frame
        if still:
            time.sleep(0.2)
            return frame
        try:
            frame = harness.next_frame(self.x, window, frame)
        except AssertionError:
            # Full screen resizes the window before it replaces it: done() may have seen the
            # window resized, and the replacement came while its frame settled.
            if self.x.is_open(window):
                raise
            return None
        results[label] = frame
        return frame


if __name__ == "__main__":
    ORACLE = harness.program_option("--oracle", "OMBRELO_CIMG_VIEWER", "CImg's viewer")
    harness.main()
