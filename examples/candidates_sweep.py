#!/usr/bin/python3
"""Plots the number of view 3's candidates against cand_thres from one suppression run.

    examples/candidates_sweep.py HUMAN RESPONSE OUT.png [--steps 100]

ombrelo.survivors runs the greedy suppression once, down to the lowest score; the candidates
at any cand_thres are the leading rows whose scores reach it, so every point of the curve is a
count, not another search.
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import ombrelo  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("human")
    parser.add_argument("response")
    parser.add_argument("out")
    parser.add_argument("--steps", type=int, default=100)
    args = parser.parse_args(argv)

    hypotheses = ombrelo.read_hypotheses(args.response)
    rows = ombrelo.survivors(hypotheses, ombrelo.read_mesh(args.human))
    scores = rows[:, 4]
    lowest, highest = float(hypotheses[:, 4].min()), float(hypotheses[:, 4].max())
    thresholds = np.linspace(lowest, highest, args.steps, dtype=np.float32)
    # Scores fall along the rows: the candidates at t are the rows before the first below t.
    counts = [int(np.count_nonzero(scores >= t)) for t in thresholds]

    figure, axes = plt.subplots(figsize=(6, 4))
    axes.step(thresholds, counts, where="post")
    axes.set_xlabel("cand_thres (score)")
    axes.set_ylabel("candidates")
    axes.set_title("%d hypotheses, one suppression run" % len(hypotheses))
    figure.tight_layout()
    figure.savefig(args.out)
    print("Wrote", args.out)


if __name__ == "__main__":
    main()
