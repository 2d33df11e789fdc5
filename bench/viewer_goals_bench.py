#!/usr/bin/python3
"""Ombrelo's viewer against CImg's own, side by side in one run, under a private Xvfb.

"CImg's viewer" is tests/e2e/cimg_viewer: the same run (the same reader and view builds)
shown by CImg 3.2.1's display_object3d, built as the tests build it (glibc's malloc); the
"CImg + mimalloc" column preloads Debian's mimalloc into it, so that what is left is the
viewer's own. Rounds alternate the programs; each figure is the median of the rounds (the
ratio: CImg's median over Ombrelo's), and the load average of the machine is printed before
and after each part. Four parts:

  first   4M × 1M: from the start to view 1's first frame, on 8 cores; the two first frames
          must be equal pixel for pixel;
  third   1M × 100k: from view 2's close (WM_DELETE_WINDOW) to view 3's first frame, on
          8 cores; the two frames of view 3 must be equal;
  cores   4M × 1M: whole ombrelo-render runs (three pictures) on 2 and on 8 cores, their
          pictures equal;
  drag    1M × 100k, view 1 on 8 cores: frames per second at rest (the mode at rest,
          Gouraud with the z-buffer: one wheel notch at a time, each waited for before the
          next, zooming in and out) and in motion (button 1 held while the pointer circles
          the centre; the viewer draws without pause while a button is held). Frames are
          counted as the server's damage reports (DAMAGE extension) that cover the whole
          window: each frame is put into the window in one piece, and nothing else draws
          there. The frames after the first notch must be equal; the poses in motion follow
          the pointer as each program reads it, so those frames are not compared.

    /usr/bin/python3 bench/viewer_goals_bench.py [--release build/release]
        [--bench build/bench] [--rounds 3] [--parts first,third,cores,drag]
        [--notches 12] [--motion-seconds 6] [--before OLD_RELEASE] [--settle 0]

--release holds Ombrelo, ombrelo-render and tests/e2e/cimg_viewer (the release preset, which
links mimalloc); --bench the bench preset's ombrelo_html_workload, which makes the inputs;
--before another revision's release build, whose Ombrelo joins the viewer parts as a column
"before" in the same rounds (its frames must be equal too): for the goals, commit 153c888's,
the last on main before our viewer loop and renderer, which shows each view with CImg's
display_object3d over that revision's reader and view builds (bench/README.md). A run's time
depends on what the run before it freed (docs/performance.md, "View 1's first frame from the
start"); --settle S pauses S seconds before each viewer run.
"""

import argparse
import filecmp
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import allocator_bench as ab  # noqa: E402
from allocator_bench import harness  # noqa: E402

import numpy as np  # noqa: E402
from Xlib import X, display as xdisplay  # noqa: E402
from Xlib.ext import damage, xtest  # noqa: E402

MIMALLOC = dict(ab.ALLOCATORS)["mimalloc"]


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


class Viewer:
    """One run of a viewer program on the inputs, under taskset, on the server x."""

    def __init__(self, x, binary, preload, cores, inputs, folder):
        env = ab.environment(preload)
        env["DISPLAY"] = x.display
        self.x = x
        x.created_windows()
        self.start = time.perf_counter()
        self.program = subprocess.Popen(
            ["taskset", "-c", ab.cpu_list(cores), binary] + inputs + ab.THRESHOLDS, cwd=folder,
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.seen = []

    def next_window(self):
        """The next view's window, once mapped (not yet drawn)."""
        def window():
            if self.program.poll() is not None:
                sys.exit("%s ended with status %d" % (self.program.args[3],
                                                      self.program.returncode))
            return ([w for w in self.x.windows() if w not in self.seen] or [None])[0]
        w = harness.wait_until(window, 300, "a view", poll=0.002)
        self.seen.append(w)
        return w

    def end(self):
        self.program.kill()
        self.program.wait()


def first_frame(x, binary, preload, inputs, folder):
    v = Viewer(x, binary, preload, 8, inputs, folder)
    try:
        frame = ab.drawn(x, v.next_window())
        return time.perf_counter() - v.start, frame
    finally:
        v.end()


def third_window(x, binary, preload, inputs, folder):
    v = Viewer(x, binary, preload, 8, inputs, folder)
    try:
        x.close(v.next_window())
        w2 = v.next_window()
        ab.drawn(x, w2)
        closing = time.perf_counter()
        x.close(w2)
        frame = ab.drawn(x, v.next_window())
        return time.perf_counter() - closing, frame
    finally:
        v.end()


class Frames:
    """The whole-window damage reports of one window, read on a connection of their own."""

    def __init__(self, x, window):
        self.conn = xdisplay.Display(x.display)
        if not self.conn.has_extension("DAMAGE"):
            sys.exit("the X server has no DAMAGE extension")
        self.conn.damage_query_version()
        target = self.conn.create_resource_object("window", window)
        g = target.get_geometry()
        self.size = (g.width, g.height)
        self.damage = target.damage_create(damage.DamageReportRawRectangles)
        self.conn.sync()

    def count(self, timeout=0.0):
        """Whole-window reports arrived, waiting up to timeout seconds for the first."""
        n = 0
        deadline = time.perf_counter() + timeout
        while True:
            while self.conn.pending_events():
                e = self.conn.next_event()
                if e.type == self.conn.extension_event.DamageNotify and \
                        (e.area.width, e.area.height) == self.size:
                    n += 1
            left = deadline - time.perf_counter()
            if n or left <= 0:
                return n
            select.select([self.conn.fileno()], [], [], left)
            # An empty read still fills the queue when the socket has data.
            self.conn.pending_events()

    def close(self):
        self.conn.close()


def drag(x, binary, preload, inputs, folder, notches, motion_seconds):
    """Frames per second at rest and in motion in view 1, and the frame after one notch."""
    v = Viewer(x, binary, preload, 8, inputs, folder)
    try:
        w = v.next_window()
        ab.drawn(x, w)
        frames = Frames(x, w)
        left, top, width, height = x.geometry(w)
        cx, cy = left + width // 2, top + height // 2
        xtest.fake_input(x.conn, X.MotionNotify, x=cx, y=cy)
        x.conn.sync()
        time.sleep(0.5)
        frames.count()
        after_notch = None
        start = time.perf_counter()
        for i in range(notches):
            button = 4 if i % 2 == 0 else 5
            xtest.fake_input(x.conn, X.ButtonPress, button)
            xtest.fake_input(x.conn, X.ButtonRelease, button)
            x.conn.sync()
            if frames.count(120) != 1:
                sys.exit("one notch, one frame: more than one came")
            if i == 0:
                after_notch = x.screenshot(w)
        at_rest = notches / (time.perf_counter() - start)
        xtest.fake_input(x.conn, X.ButtonPress, 1)
        x.conn.sync()
        frames.count(120)
        drawn = 0
        start = time.perf_counter()
        step = 0
        while time.perf_counter() - start < motion_seconds:
            angle = step * 0.05
            step += 1
            xtest.fake_input(x.conn, X.MotionNotify, x=int(cx + 80 * np.cos(angle)),
                             y=int(cy + 80 * np.sin(angle)))
            x.conn.sync()
            drawn += frames.count(0.005)
        drawn += frames.count()
        in_motion = drawn / (time.perf_counter() - start)
        xtest.fake_input(x.conn, X.ButtonRelease, 1)
        x.conn.sync()
        frames.close()
        return at_rest, in_motion, after_notch
    finally:
        v.end()


def median_table(title, columns, figures, unit="s", higher_is_better=False):
    """Each column's median and the reference's (the last column's) over it, or for rates
    Ombrelo's (the first column's) over it."""
    print("\n" + title)
    print("| " + " | ".join(columns) + " |")
    print("|---" * len(columns) + "|")
    medians = [statistics.median(figures[c]) for c in columns]
    cells = []
    for c, m in zip(columns, medians):
        if c == columns[0]:
            cells.append("%.3f %s" % (m, unit))
        elif higher_is_better:
            cells.append("%.3f %s (Ombrelo %.2f×)" % (m, unit, medians[0] / m))
        else:
            cells.append("%.3f %s (Ombrelo %.2f× sooner)" % (m, unit, m / medians[0]))
    print("| " + " | ".join(cells) + " |")
    print("rounds: " + "; ".join("%s %s" % (c, ", ".join("%.3f" % f for f in figures[c]))
                                 for c in columns))
    sys.stdout.flush()
    return medians


def same(a, b, what):
    if not np.array_equal(a, b):
        sys.exit("MISMATCH: %s (%d pixels differ)" % (what, int((a != b).any(axis=2).sum())))


def programs(release, oracle_preloaded, before=None):
    oracle = os.path.join(release, "tests", "e2e", "cimg_viewer")
    out = [("Ombrelo", os.path.join(release, "Ombrelo"), None), ("CImg", oracle, None)]
    if before:
        out.insert(1, ("before", os.path.join(before, "Ombrelo"), None))
    if oracle_preloaded:
        out.append(("CImg + mimalloc", oracle, MIMALLOC))
    return out


def viewer_part(x, title, run, columns, rounds, inputs, folder, settle=0):
    """Rounds of run(x, binary, preload, inputs, folder) -> (seconds, frame) for each
    program, every frame checked against Ombrelo's; settle seconds of pause before each run."""
    print("\n" + load())
    figures = {name: [] for name, _, _ in columns}
    reference = None
    for _ in range(rounds):
        for name, binary, preload in columns:
            time.sleep(settle)
            seconds, frame = run(x, binary, preload, inputs, folder)
            if reference is None:
                reference = frame
            same(frame, reference, "%s's frame in %s" % (name, title))
            figures[name].append(seconds)
    median_table(title + " (pixels equal)", [c[0] for c in columns], figures)
    print(load())


def cores_part(release, rounds, inputs, folder):
    print("\n" + load())
    binary = os.path.join(release, "ombrelo-render")
    figures = {"8 cores": [], "2 cores": []}
    for _ in range(rounds):
        for cores in (2, 8):
            out = os.path.join(folder, "pictures%d" % cores)
            figures["%d cores" % cores].append(ab.render_run(binary, None, cores, inputs, out)[0])
    for view in (1, 2, 3):
        picture = "view%d.png" % view
        if not filecmp.cmp(os.path.join(folder, "pictures2", picture),
                           os.path.join(folder, "pictures8", picture), False):
            sys.exit("MISMATCH: %s on 2 and 8 cores" % picture)
    median_table("ombrelo-render, whole run, 4M × 1M, 8 cores against 2 (pictures equal)",
                 ["8 cores", "2 cores"], figures)
    print(load())


def drag_part(x, release, rounds, inputs, folder, notches, motion_seconds, before):
    print("\n" + load())
    columns = programs(release, False, before)
    rest = {name: [] for name, _, _ in columns}
    motion = {name: [] for name, _, _ in columns}
    reference = None
    for _ in range(rounds):
        for name, binary, preload in columns:
            a, b, frame = drag(x, binary, preload, inputs, folder, notches, motion_seconds)
            if reference is None:
                reference = frame
            same(frame, reference, "%s's frame after a notch" % name)
            rest[name].append(a)
            motion[name].append(b)
    names = [c[0] for c in columns]
    median_table("view 1 at 1M, 8 cores, frames per second at rest (pixels equal)", names, rest,
                 "fps", True)
    median_table("view 1 at 1M, 8 cores, frames per second in motion", names, motion, "fps",
                 True)
    print(load())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--release", default="build/release")
    parser.add_argument("--bench", default="build/bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--parts", default="first,third,cores,drag")
    parser.add_argument("--notches", type=int, default=12)
    parser.add_argument("--motion-seconds", type=float, default=6)
    parser.add_argument("--settle", type=float, default=0,
                        help="seconds of pause before each viewer run, so that the memory the "
                        "run before freed is settled")
    parser.add_argument("--before", help="a folder whose Ombrelo (another revision's release "
                        "build) runs as a column of its own beside today's")
    args = parser.parse_args()
    before = os.path.abspath(args.before) if args.before else None
    parts = args.parts.split(",")
    release = os.path.abspath(args.release)
    bench = os.path.abspath(args.bench)
    print("%d cores on the machine; %s" % (os.cpu_count(), load()))
    with tempfile.TemporaryDirectory(prefix="ombrelo-goals-") as tmp, harness.Xvfb() as x:
        if "third" in parts or "drag" in parts:
            inputs = ab.workload(bench, tmp, 1000000)
            if "third" in parts:
                viewer_part(x, "1M × 100k, 8 cores, view 2 closed to view 3's first frame",
                            third_window, programs(release, True, before), args.rounds, inputs,
                            tmp, args.settle)
            if "drag" in parts:
                drag_part(x, release, args.rounds, inputs, tmp, args.notches,
                          args.motion_seconds, before)
        if "first" in parts or "cores" in parts:
            inputs = ab.workload(bench, tmp, 4000000)
            if "first" in parts:
                viewer_part(x, "4M × 1M, 8 cores, start to view 1's first frame", first_frame,
                            programs(release, True, before), args.rounds, inputs, tmp,
                            args.settle)
            if "cores" in parts:
                cores_part(release, args.rounds, inputs, tmp)


if __name__ == "__main__":
    main()
