"""Ombrelo from Python: the command line's operations on numpy arrays, with the same results.

Meshes are ``Mesh`` objects (from ``read_mesh`` or ``Mesh(vertices, faces)``) or
``(vertices, faces)`` pairs; hypotheses are (K, 5) arrays of x, y, z, angle, score as the
response file lists them, annotations (N, 4) arrays of x, y, z, angle (``read_annotations``),
which ``evaluate`` scores the candidates against. Make a ``Mesh`` once and pass it to every
call: a pair is converted again on each call, which at a million vertices costs 0.5 s, some 80
times the heat map itself (docs/python.md). Coordinates are in scene units, angles in radians.
Every call releases the GIL and runs on every core (``set_threads``); nothing is printed
unless ``set_verbose(True)``.
"""

from ._ombrelo import (
    Mesh,
    Verdict,
    candidates,
    evaluate,
    export,
    heat_colours,
    heat_weights,
    max_weights,
    read_annotations,
    read_hypotheses,
    read_mesh,
    render,
    report,
    set_threads,
    set_verbose,
    survivors,
    threads,
    write_html,
)

__all__ = [
    "Mesh",
    "Verdict",
    "candidates",
    "evaluate",
    "export",
    "heat_colours",
    "heat_weights",
    "max_weights",
    "read_annotations",
    "read_hypotheses",
    "read_mesh",
    "render",
    "report",
    "set_threads",
    "set_verbose",
    "survivors",
    "threads",
    "write_html",
]
