#!/usr/bin/python3
"""Whole ombrelo-render runs of two or more builds side by side, on 2 and on 8 cores (taskset),
at 4M vertices × 1M hypotheses (the allocator benchmark's workload): three pictures (-o), and
with --export also each view's PLY and GLB. Every round runs each build on each core count in
turn; every file a run writes, and its console lines, must equal the first build's byte for
byte. Prints per run the time, user and system time, peak resident set and the load average,
then per build the medians on 2 and 8 cores and their ratio.

    /usr/bin/python3 bench/render_cores_bench.py NAME=BUILD_DIR [NAME=BUILD_DIR ...]
        [--bench build/bench] [--rounds 3] [--vertices 4000000] [--export] [--cores 2,8]

BUILD_DIR holds an ombrelo-render (say main=../main/build/release this=build/release);
--bench holds the workload's maker (bench/ombrelo_html_workload).
"""

import argparse
import filecmp
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from allocator_bench import THRESHOLDS, cpu_list, workload  # noqa: E402


def run(binary, cores, inputs, out, export):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # Relative folders, so that the console lines of every build are the same.
    command = ["taskset", "-c", cpu_list(cores), binary, "-o", "pictures"]
    if export:
        command += ["--export", "meshes"]
    load = os.getloadavg()[0]
    start = time.perf_counter()
    with open(os.path.join(out, "console.txt"), "w") as console:
        child = subprocess.Popen(command + inputs + THRESHOLDS, stdout=console, cwd=out)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed" % binary)
    return seconds, usage.ru_utime, usage.ru_stime, usage.ru_maxrss / 1024, load


def same_files(a, b):
    compared = filecmp.dircmp(a, b)
    if compared.left_only or compared.right_only or compared.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, compared.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_files(os.path.join(a, d), os.path.join(b, d)) for d in compared.common_dirs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--bench", default="build/bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--vertices", type=int, default=4000000)
    parser.add_argument("--cores", default="2,8")
    parser.add_argument("--export", action="store_true")
    args = parser.parse_args()
    builds = [(b.split("=", 1)[0], os.path.abspath(os.path.join(b.split("=", 1)[1], "ombrelo-render")))
              for b in args.builds]
    core_sets = [int(c) for c in args.cores.split(",")]
    print("%d cores on the machine; load average %.1f at the start" % (os.cpu_count(),
                                                                     os.getloadavg()[0]))
    with tempfile.TemporaryDirectory(prefix="ombrelo-cores-") as tmp:
        inputs = workload(args.bench, tmp, args.vertices)
        figures = {}
        for r in range(args.rounds):
            for cores in core_sets:
                for name, binary in builds:
                    out = os.path.join(tmp, "%s-%d" % (name, cores))
                    f = run(binary, cores, inputs, out, args.export)
                    figures.setdefault((name, cores), []).append(f)
                    print("round %d, %-10s %2d cores: %.2f s (user %.2f s, system %.2f s, "
                          "%d MiB), load average %.1f" % ((r + 1, name, cores) + f), flush=True)
                    first = os.path.join(tmp, "%s-%d" % (builds[0][0], core_sets[0]))
                    if out != first and not same_files(first, out):
                        sys.exit("MISMATCH: %s on %d cores wrote other files" % (name, cores))
        print("\n| build | " + " | ".join("%d cores" % c for c in core_sets) +
              " | %d to %d cores |" % (core_sets[0], core_sets[-1]))
        print("|---" * (len(core_sets) + 2) + "|")
        for name, _ in builds:
            medians = [statistics.median(f[0] for f in figures[(name, c)]) for c in core_sets]
            print("| %s | %s | %.2f× |" % (name, " | ".join("%.2f s" % m for m in medians),
                                         medians[0] / medians[-1]))
        print("load average %.1f at the end" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
