#!/usr/bin/python3
"""The allocators side by side: glibc's malloc, Debian's mimalloc and jemalloc (each preloaded
into the same glibc-linked binaries) on 2, 8 and 15 cores (taskset), at 1M vertices × 100k
hypotheses and 4M × 1M, for whole ombrelo-render runs (three PNG pictures) and for Ombrelo
under Xvfb: the time from the start to view 1's first frame, and (1M) from view 2's close to
view 3's first frame. Rounds alternate the allocators; each figure is the median of the
rounds, printed beside the first column's (glibc's, unless --allocators leaves it out) with the
ratio. Every run's pictures are compared byte for byte with the first column's, and the
viewer's first frames pixel for pixel.

    /usr/bin/python3 bench/allocator_bench.py [--build build/bench] [--also NAME=DIR ...]
        [--allocators glibc,mimalloc,jemalloc] [--sizes 1000000,4000000] [--cores 2,8,15]
        [--rounds 3] [--no-viewer]

--build is a build with OMBRELO_ALLOCATOR=system (the bench preset's), whose benchmarks make
the workloads; each --also adds the Ombrelo and ombrelo-render in DIR as one more column
(say linked=build/release, a build that links the chosen allocator, to show that linking it
gives what preloading it gives; or before=DIR, binaries of an older revision). Environment
settings may follow the folder, NAME=DIR,VAR=VALUE,...: keep=build/release,MIMALLOC_ALLOW_DECOMMIT=0
runs the linked build with that mimalloc option.
"""

import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402

import numpy as np  # noqa: E402

LIBRARIES = "/usr/lib/x86_64-linux-gnu"
ALLOCATORS = [("glibc", None), ("mimalloc", LIBRARIES + "/libmimalloc.so.2"),
              ("jemalloc", LIBRARIES + "/libjemalloc.so.2")]
THRESHOLDS = ["0.2", "-1", "0.8"]
HYPOTHESES = {1000000: 100000, 4000000: 1000000}


def cpu_list(cores):
    return "0-%d" % (cores - 1)


def environment(preload, settings=()):
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    if preload:
        env["LD_PRELOAD"] = preload
    env.update(settings)
    return env


def render_run(binary, preload, cores, inputs, out, settings=()):
    """Seconds, peak resident MiB and system seconds of one whole ombrelo-render run."""
    os.makedirs(out, exist_ok=True)
    start = time.perf_counter()
    child = subprocess.Popen(["taskset", "-c", cpu_list(cores), binary, "-o", out] + inputs +
                             THRESHOLDS, env=environment(preload, settings), stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed: %s" % (binary, child.stderr.read().decode()))
    child.stderr.close()
    return seconds, usage.ru_maxrss / 1024, usage.ru_stime


def drawn(x, window):
    """The window's first frame, polled finely: the viewer's window is black until then."""
    return harness.wait_until(lambda: (lambda s: s if s.any() else None)(x.screenshot(window)),
                              120, "the first frame", poll=0.002)


def viewer_run(x, binary, preload, cores, inputs, folder, view3, settings=()):
    """Seconds from the start to view 1's first frame, and (view3) from view 2's close to view
    3's first frame; and view 1's frame."""
    env = environment(preload, settings)
    env["DISPLAY"] = x.display
    x.created_windows()
    start = time.perf_counter()
    program = subprocess.Popen(["taskset", "-c", cpu_list(cores), binary] + inputs + THRESHOLDS,
                               cwd=folder, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        def window():
            if program.poll() is not None:
                sys.exit("%s ended with status %d" % (binary, program.returncode))
            return (x.windows() or [None])[0]
        w1 = harness.wait_until(window, 120, "view 1", poll=0.002)
        frame = drawn(x, w1)
        first = time.perf_counter() - start
        third = None
        if view3:
            x.close(w1)
            w2 = harness.wait_until(lambda: ([w for w in x.windows() if w != w1] or [None])[0],
                                    120, "view 2", poll=0.005)
            drawn(x, w2)
            closing = time.perf_counter()
            x.close(w2)
            w3 = harness.wait_until(
                lambda: ([w for w in x.windows() if w not in (w1, w2)] or [None])[0], 120,
                "view 3", poll=0.002)
            drawn(x, w3)
            third = time.perf_counter() - closing
    finally:
        program.kill()
        program.wait()
    return first, third, frame


def workload(build, folder, vertices):
    subprocess.run([os.path.join(build, "bench", "ombrelo_html_workload"), folder, str(vertices),
                    "2000", str(HYPOTHESES.get(vertices, 100000))], check=True)
    return [os.path.join(folder, n) for n in ("room.ply", "human.ply", "responses.txt")]


def table(title, columns, rows):
    print("\n" + title)
    print("| cores | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for cores, cells in rows:
        print("| %d | %s |" % (cores, " | ".join(cells)))


def cells(figures, names, unit="s"):
    """Each column's median, and the first column's over it."""
    base = statistics.median(figures[names[0]])
    out = []
    for name in names:
        m = statistics.median(figures[name])
        out.append("%.3f %s" % (m, unit) if name == names[0] else
                   "%.3f %s (%.2f×)" % (m, unit, base / m))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--also", action="append", default=[])
    parser.add_argument("--allocators", default="glibc,mimalloc,jemalloc")
    parser.add_argument("--sizes", default="1000000,4000000")
    parser.add_argument("--cores", default="2,8,15")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--no-viewer", action="store_true")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    core_sets = [int(c) for c in args.cores.split(",")]
    build = os.path.abspath(args.build)
    chosen = args.allocators.split(",")
    variants = [(name, lib, build, {}) for name, lib in ALLOCATORS
                if name in chosen]
    for also in args.also:
        name, rest = also.split("=", 1)
        folder, *settings = rest.split(",")
        variants.append((name, None, os.path.abspath(folder),
                         dict(setting.split("=", 1) for setting in settings)))
    names = [v[0] for v in variants]
    with tempfile.TemporaryDirectory(prefix="ombrelo-alloc-") as tmp, harness.Xvfb() as x:
        for vertices in sizes:
            inputs = workload(build, tmp, vertices)
            label = "%dM × %dk" % (vertices // 1000000, HYPOTHESES[vertices] // 1000)
            runs, rss, system, first, third = [], [], [], [], []
            for cores in core_sets:
                r = {n: [] for n in names}
                m = {n: [] for n in names}
                k = {n: [] for n in names}
                f = {n: [] for n in names}
                t = {n: [] for n in names}
                reference_frame = None
                for _ in range(args.rounds):
                    for name, lib, binaries, settings in variants:
                        out = os.path.join(tmp, "pictures", name)
                        seconds, mib, kernel = render_run(os.path.join(binaries, "ombrelo-render"),
                                                          lib, cores, inputs, out, settings)
                        r[name].append(seconds)
                        m[name].append(mib)
                        k[name].append(kernel)
                        for view in (1, 2, 3):
                            picture = "view%d.png" % view
                            if name != names[0] and not filecmp.cmp(
                                    os.path.join(out, picture),
                                    os.path.join(tmp, "pictures", names[0], picture), False):
                                sys.exit("MISMATCH: %s's %s" % (name, picture))
                        if args.no_viewer:
                            continue
                        a, b, frame = viewer_run(x, os.path.join(binaries, "Ombrelo"), lib, cores,
                                                 inputs, tmp, vertices == sizes[0], settings)
                        if reference_frame is None:
                            reference_frame = frame
                        elif not np.array_equal(frame, reference_frame):
                            sys.exit("MISMATCH: %s's first frame of view 1" % name)
                        f[name].append(a)
                        if b is not None:
                            t[name].append(b)
                runs.append((cores, cells(r, names)))
                rss.append((cores, cells(m, names, "MiB")))
                system.append((cores, cells(k, names)))
                if not args.no_viewer:
                    first.append((cores, cells(f, names)))
                    if t[names[0]]:
                        third.append((cores, cells(t, names)))
            table("ombrelo-render, whole run, %s (ratio: the first column's time / this)" % label, names, runs)
            table("ombrelo-render, peak resident set, %s (ratio: the first column's / this)" % label, names,
                  rss)
            table("ombrelo-render, system time, %s (ratio: the first column's / this)" % label, names, system)
            if first:
                table("Ombrelo, start to view 1's first frame, %s" % label, names, first)
            if third:
                table("Ombrelo, view 2 closed to view 3's first frame, %s" % label, names, third)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
