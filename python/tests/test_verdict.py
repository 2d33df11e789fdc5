"""The verdict from Python against ombrelo-render --annotations, byte for byte: the metrics,
the table's annotation column, the console line, view 4's pictures and files."""

import csv
import math
import os
import subprocess

import numpy as np
import pytest

import ombrelo
from conftest import read_png

# (min_thres, max_thres, cand_thres): the demo's, a negative cand_thres, and one above every
# score.
THRESHOLDS = [(0.2, -1.0, 0.7), (-0.5, -1.0, -0.3), (0.0, 1.0, 5.0)]
# None: the defaults; else the options and evaluate()'s keywords.
TOLERANCES = [None, (["--match-tolerance", "300,50,400", "--match-angle", "any"],
                     {"match_tolerance": (300, 50, 400), "match_angle": math.inf})]


def annotations_text(hypotheses):
    """A placement a little off every third hypothesis, and two where none is: the response
    file's layout."""
    rows = [(x + 20, y, z - 15, a + 0.1) for x, y, z, a, _ in hypotheses[::3].tolist()]
    rows += [(-12345, 0, 0, 0), (0, 0, 54321, 3)]
    return "%d\n" % len(rows) + "".join("%.9g %.9g %.9g %.9g 0\n" % r for r in rows)


@pytest.fixture(scope="module")
def judged(inputs, render_binary, tmp_path_factory):
    """The annotations file, what read_annotations gives of it, and the command line's
    outputs per thresholds and tolerances."""
    base = tmp_path_factory.mktemp("verdict")
    path = str(base / "annotations.txt")
    with open(path, "w") as f:
        f.write(annotations_text(inputs.hypotheses))
    files = (inputs.scene_path, inputs.human_path, inputs.response_path)
    runs = {}
    for k, t in enumerate(THRESHOLDS):
        for m, tolerance in enumerate(TOLERANCES):
            for pose in ("front", "top"):
                out = str(base / ("%d-%d-%s" % (k, m, pose)))
                os.makedirs(out)
                options = [] if tolerance is None else tolerance[0]
                if pose == "top":
                    options = options + ["--view", "top", "--legend", "--size", "320x200"]
                done = subprocess.run(
                    [render_binary, "-o", out, "--export", out, "--annotations", path,
                     "--metrics", os.path.join(out, "metrics.csv"), "--candidates",
                     os.path.join(out, "candidates.csv"), *options, *files,
                     *(repr(v) for v in t)], check=True, capture_output=True, text=True)
                runs[k, m, pose] = (out, done.stdout)
    return path, ombrelo.read_annotations(path), runs


def read_table(path):
    with open(path) as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def doubles(texts):
    return np.array([float(t) if t else math.nan for t in texts], np.float64)


def test_read_annotations_reads_both_forms(judged, tmp_path):
    path, annotations, _ = judged
    assert annotations.dtype == np.float32 and annotations.shape[1] == 4
    with open(path) as f:
        words = f.read().split()
    expected = np.array([np.float32(w) for w in words[1:]], np.float32).reshape(-1, 5)[:, :4]
    assert np.array_equal(annotations.view(np.uint32), expected.view(np.uint32))
    table = tmp_path / "annotations.csv"
    table.write_text("score,angle,x,y,z\n" + "".join(
        "0,%s,%s,%s,%s\n" % (w[3], w[0], w[1], w[2])
        for w in (words[1 + 5 * i:6 + 5 * i] for i in range(int(words[0])))))
    assert np.array_equal(ombrelo.read_annotations(str(table)).view(np.uint32),
                          annotations.view(np.uint32))


@pytest.mark.parametrize("tolerance", range(len(TOLERANCES)))
@pytest.mark.parametrize("thresholds", range(len(THRESHOLDS)))
def test_evaluate_equals_the_command_line(inputs, judged, thresholds, tolerance):
    _, annotations, runs = judged
    out, console = runs[thresholds, tolerance, "front"]
    keywords = {} if TOLERANCES[tolerance] is None else TOLERANCES[tolerance][1]
    v = ombrelo.evaluate(inputs.hypotheses, inputs.human, annotations, **keywords)

    header, rows = read_table(os.path.join(out, "metrics.csv"))
    assert header == list(v.metrics.dtype.names)
    m = v.metrics
    columns = list(zip(*rows)) if rows else [()] * 8
    cand_thres = np.array([np.float32(float(t)) for t in columns[0]], np.float32)
    assert cand_thres.tobytes() == m["cand_thres"].tobytes()
    for k, name in enumerate(header[1:5], 1):
        assert np.array_equal(np.array(columns[k], np.int64), m[name]), name
    for k, name in enumerate(header[5:], 5):
        assert doubles(columns[k]).tobytes() == m[name].tobytes(), name

    header, rows = read_table(os.path.join(out, "candidates.csv"))
    assert header == ["x", "y", "z", "angle", "score", "annotation"]
    shown = len(rows)
    survivors = v.survivors
    assert np.array_equal(np.array([[np.float32(float(t)) for t in r[:5]] for r in rows],
                                   np.float32).reshape(-1, 5).view(np.uint32),
                          survivors[:shown].view(np.uint32))
    assert [int(r[5]) if r[5] else -1 for r in rows] == v.annotation[:shown].tolist()
    c = np.float32(THRESHOLDS[thresholds][2])
    assert shown == int(np.sum(survivors[:, 4] >= c))
    missed = v.missed_at(float(c))
    assert np.array_equal(missed, np.setdiff1d(np.arange(len(annotations)), v.annotation[:shown]))
    assert np.array_equal(v.missed, np.setdiff1d(np.arange(len(annotations)), v.annotation))

    if v.best is None:
        line = "Average precision %.4f over %d annotations; no candidates" % (
            v.average_precision, len(annotations))
    else:
        b = m[v.best]
        line = ("Average precision %.4f over %d annotations; best F1 %.4f at cand_thres %s "
                "(precision %.4f, recall %.4f)" % (v.average_precision, len(annotations),
                                                   b["f1"], columns[0][v.best], b["precision"],
                                                   b["recall"]))
    assert line in console.splitlines()


@pytest.mark.parametrize("tolerance", range(len(TOLERANCES)))
@pytest.mark.parametrize("thresholds", range(len(THRESHOLDS)))
def test_view_4_equals_the_command_lines(inputs, judged, thresholds, tolerance, tmp_path):
    _, annotations, runs = judged
    t = THRESHOLDS[thresholds]
    keywords = {} if TOLERANCES[tolerance] is None else TOLERANCES[tolerance][1]
    i = inputs
    front, _ = runs[thresholds, tolerance, "front"]
    top, _ = runs[thresholds, tolerance, "top"]
    image = ombrelo.render(i.scene, i.human, i.hypotheses, *t, view=4, annotations=annotations,
                           **keywords)
    assert np.array_equal(image, read_png(os.path.join(front, "view4.png")))
    image = ombrelo.render(i.scene, i.human, i.hypotheses, *t, view=4, size=(320, 200),
                           pose="top", legend=True, annotations=annotations, **keywords)
    assert np.array_equal(image, read_png(os.path.join(top, "view4.png")))

    written = ombrelo.export(i.scene, i.human, i.hypotheses, *t, str(tmp_path),
                             annotations=annotations, **keywords)
    names = ["view%d.%s" % (n, e) for n in (1, 2, 3, 4) for e in ("ply", "glb")]
    assert [os.path.basename(p) for p in written] == names
    for name in names:
        with open(tmp_path / name, "rb") as ours, open(os.path.join(front, name), "rb") as theirs:
            assert ours.read() == theirs.read(), name


ANNOTATIONS = np.zeros((1, 4), np.float32)
HUMAN = ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
HYPS = np.zeros((1, 5), np.float32)
ERRORS = [
    (lambda d: ombrelo.read_annotations(d + "/missing.txt"), FileNotFoundError, "missing.txt"),
    (lambda d: ombrelo.read_annotations(d + "/bad.txt"), ValueError,
     "Invalid annotations file '%s/bad.txt', line 1: the header names no 'angle' column"),
    (lambda d: ombrelo.evaluate(HYPS, HUMAN, np.zeros((2, 3))), ValueError, "annotations"),
    (lambda d: ombrelo.evaluate(HYPS, HUMAN, ANNOTATIONS, (1, -1, 1)), ValueError,
     "match_tolerance"),
    (lambda d: ombrelo.evaluate(HYPS, HUMAN, ANNOTATIONS, None, math.nan), ValueError,
     "match_angle"),
    (lambda d: ombrelo.render(HUMAN, HUMAN, HYPS, 0, 1, 0, view=4), ValueError, "annotations"),
    (lambda d: ombrelo.export(HUMAN, HUMAN, HYPS, 0, 1, 0, d, views=[4]), ValueError,
     "annotations"),
]


@pytest.mark.parametrize("case", range(len(ERRORS)))
def test_errors_name_what_is_wrong(case, tmp_path, capfd):
    (tmp_path / "bad.txt").write_text("x,y,z\n1,2,3\n")
    call, error, words = ERRORS[case]
    with pytest.raises(error) as raised:
        call(str(tmp_path))
    assert words.replace("%s", str(tmp_path)) in str(raised.value)
    assert capfd.readouterr() == ("", "")


def test_no_annotations_and_no_survivors():
    human = ([[0, 0, 0], [100, 100, 100]], [[0, 1]])
    v = ombrelo.evaluate(np.array([[0, 0, 0, 0, 1], [500, 0, 0, 0, 0.5]], np.float32), human,
                         np.zeros((0, 4), np.float32))
    assert math.isnan(v.average_precision) and v.best is None
    assert v.metrics["precision"].tolist() == [0, 0]
    assert np.isnan(v.metrics["recall"]).all() and np.isnan(v.metrics["f1"]).all()
    assert v.annotation.tolist() == [-1, -1] and v.missed.tolist() == []
    v = ombrelo.evaluate(np.zeros((0, 5), np.float32), human, ANNOTATIONS)
    assert v.average_precision == 0 and v.best is None
    assert len(v.metrics) == 0 and v.missed.tolist() == [0]
