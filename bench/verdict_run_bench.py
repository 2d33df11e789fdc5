#!/usr/bin/env python3
"""The verdict's share of a whole ombrelo-render run, side by side in alternating rounds, on
the scan-scale workload (a 1M-vertex room, a 2k-vertex human, 1M hypotheses) and 100k
annotations, most a little off a hypothesis as a detector misses the truth, the rest anywhere
in the room.

    /usr/bin/python3 bench/verdict_run_bench.py [--build build/bench] [--rounds 5]

The run: the pictures, the meshes and the table of views 1 to 3. The verdict: the same table
without views, with and without --annotations and --metrics; their difference holds all the
annotations add but view 4 (reading them, the survivors walked down to the lowest score, the
matching, the metrics and their file). View 4 is left out: at this scale most annotations are
missed, and a posed human at each would not fit in memory (the run says so before building it).
"""

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np


def annotations(response, count, folder):
    with open(response) as f:
        words = f.read().split()
    n = int(words[0])
    hyps = np.array(words[1:1 + 5 * n], np.float32).reshape(n, 5)
    random = np.random.default_rng(7)
    rows = hyps[(np.arange(count) * 7919) % n, :4].copy()
    rows[:, 0] += random.uniform(-60, 60, count).astype(np.float32)
    rows[:, 1] += random.uniform(-15, 15, count).astype(np.float32)
    rows[:, 2] += random.uniform(-60, 60, count).astype(np.float32)
    rows[:, 3] += random.uniform(-0.3, 0.3, count).astype(np.float32)
    anywhere = np.arange(count) % 5 == 4
    rows[anywhere, 0] = random.uniform(0, 12000, anywhere.sum())
    rows[anywhere, 2] = random.uniform(0, 9000, anywhere.sum())
    path = os.path.join(folder, "annotations.txt")
    with open(path, "w") as f:
        f.write("%d\n" % count)
        f.write("".join("%.9g %.9g %.9g %.9g 0\n" % tuple(r) for r in rows.tolist()))
    return path


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--vertices", type=int, default=1000000)
    parser.add_argument("--hypotheses", type=int, default=1000000)
    parser.add_argument("--annotations", type=int, default=100000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    render = os.path.join(args.build, "ombrelo-render")
    generate = os.path.join(args.build, "bench", "ombrelo_html_workload")
    with tempfile.TemporaryDirectory(prefix="ombrelo-verdict-bench-") as folder:
        subprocess.run([generate, folder, str(args.vertices), "2000", str(args.hypotheses)],
                       check=True)
        inputs = [os.path.join(folder, n) for n in ("room.ply", "human.ply", "responses.txt")]
        truth = annotations(inputs[2], args.annotations, folder)
        table = ["--candidates", os.path.join(folder, "candidates.csv")]
        thresholds = ["0.2", "-1", "0.8"]
        commands = {
            "run": [render, "-o", os.path.join(folder, "pictures"), "--export",
                    os.path.join(folder, "meshes")] + table + inputs + thresholds,
            "table": [render, "--no-png"] + table + inputs + thresholds,
            "judged": [render, "--no-png", "--annotations", truth, "--metrics",
                       os.path.join(folder, "metrics.csv")] + table + inputs + thresholds,
        }
        times = {k: [] for k in commands}
        for _ in range(args.rounds):
            for k, command in commands.items():
                times[k].append(timed(command))
        with open(os.path.join(folder, "metrics.csv")) as f:
            rows = sum(1 for _ in f) - 1
        best = {k: min(v) for k, v in times.items()}
        verdict = best["judged"] - best["table"]
        print("%d hypotheses, %d annotations, %d metrics rows, best of %d rounds"
              % (args.hypotheses, args.annotations, rows, args.rounds))
        print("run %.3f s; table alone %.3f s, with the verdict %.3f s: the verdict %.3f s, "
              "%.1f %% of the run with it" % (best["run"], best["table"], best["judged"],
                                              verdict, 100 * verdict / (best["run"] + verdict)))


if __name__ == "__main__":
    main()
