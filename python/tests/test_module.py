"""The module against the command line, and the behaviour a Python user relies on."""

import errno
import multiprocessing
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import ombrelo
from conftest import ROOT, read_csv_rows, read_png, read_ply_face_colours, run_render

sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from input_mistakes import RESPONSE_FILES, THRESHOLD_NAMES  # noqa: E402
from input_mistakes import THRESHOLDS as THRESHOLD_TEXTS  # noqa: E402

# (min_thres, max_thres, cand_thres): the demo's, max -1 with a negative min, min above max,
# and a cand_thres above every score.
THRESHOLDS = [(0.2, -1.0, 0.7), (-0.5, -1.0, -0.3), (0.6, 0.1, 0.0), (0.0, 1.0, 5.0)]


def primitive_sizes(faces):
    if faces.ndim == 2:
        return np.full(len(faces), faces.shape[1])
    sizes, at = [], 0
    while at < len(faces):
        sizes.append(int(faces[at]))
        at += 1 + int(faces[at])
    return np.array(sizes)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


@pytest.fixture(scope="module")
def cli_runs(inputs, render_binary, tmp_path_factory):
    """ombrelo-render's outputs per threshold triple, front and top (with the legend)."""
    files = (inputs.scene_path, inputs.human_path, inputs.response_path)
    runs = {}
    for k, t in enumerate(THRESHOLDS):
        base = str(tmp_path_factory.mktemp("cli"))
        runs[t, "front"] = run_render(render_binary, files, t, os.path.join(base, "front"))
        runs[t, "top"] = run_render(render_binary, files, t, os.path.join(base, "top"),
                                    ["--view", "top", "--legend", "--size", "320x200"])
    return runs


@pytest.mark.parametrize("thresholds", THRESHOLDS)
def test_results_equal_the_command_line(inputs, cli_runs, thresholds):
    front, top = cli_runs[thresholds, "front"], cli_runs[thresholds, "top"]
    i = inputs
    for view in (1, 2, 3):
        image = ombrelo.render(i.scene, i.human, i.hypotheses, *thresholds, view=view)
        assert image.dtype == np.uint8 and image.shape == (480, 640, 3)
        assert np.array_equal(image, read_png(os.path.join(front, "view%d.png" % view))), view
        image = ombrelo.render(i.scene, i.human, i.hypotheses, *thresholds, view=view,
                               size=(320, 200), pose="top", legend=True)
        assert np.array_equal(image, read_png(os.path.join(top, "view%d.png" % view))), view

    rows = ombrelo.candidates(i.hypotheses, i.human, thresholds[2])
    assert same_bits(rows, read_csv_rows(os.path.join(front, "candidates.csv")))

    colours = ombrelo.heat_colours(i.scene, i.hypotheses, thresholds[0], thresholds[1])
    faces = primitive_sizes(i.scene.faces) >= 3
    assert np.array_equal(colours[faces], read_ply_face_colours(os.path.join(front, "view2.ply")))


def test_export_writes_the_command_lines_files(inputs, cli_runs, tmp_path):
    t = THRESHOLDS[0]
    written = ombrelo.export(inputs.scene, inputs.human, inputs.hypotheses, *t, str(tmp_path / "out"))
    names = ["view%d.%s" % (v, e) for v in (1, 2, 3) for e in ("ply", "glb")]
    assert [os.path.basename(p) for p in written] == names
    for name in names:
        with open(tmp_path / "out" / name, "rb") as ours, \
                open(os.path.join(cli_runs[t, "front"], name), "rb") as theirs:
            assert ours.read() == theirs.read(), name


def straightforward_weights(vertices, hypotheses, min_thres):
    """weight_vertices' rule in float32: the largest score of at least min_thres, above the
    running weight (from 0), where (dx·dx + dy·dy) + dz·dz < 250000."""
    v = vertices.astype(np.float32)
    w = np.zeros(len(v), np.float32)
    for x, y, z, _, s in hypotheses.astype(np.float32):
        if not s >= np.float32(min_thres):
            continue
        d = v - np.array([x, y, z], np.float32)
        near = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2] < np.float32(250000)
        w = np.where(near & (s > w), s, w)
    return w


@pytest.mark.parametrize("min_thres", [-1.0, 0.0, 0.3, 0.9, 2.0])
def test_heat_weights_follow_the_vertex_rule(inputs, min_thres):
    weights = ombrelo.heat_weights(inputs.scene, inputs.hypotheses, min_thres)
    expected = straightforward_weights(inputs.scene.vertices, inputs.hypotheses, min_thres)
    assert same_bits(weights, expected)


def test_arrays_in_any_layout_and_dtype_give_the_same_results(inputs):
    i = inputs
    v, f = i.scene
    expected = ombrelo.heat_colours(i.scene, i.hypotheses, 0.2)
    for vertices in (v, np.ascontiguousarray(v), v.astype(np.float64), v[::-1][::-1]):
        for hypotheses in (i.hypotheses, i.hypotheses.astype(np.float64),
                           np.asfortranarray(i.hypotheses)):
            assert np.array_equal(ombrelo.heat_colours((vertices, f), hypotheses, 0.2), expected)
    rebuilt = ombrelo.Mesh(v, f)
    assert np.array_equal(rebuilt.faces, f) and same_bits(rebuilt.vertices, v)


def test_mesh_vertices_are_a_read_only_view():
    mesh = ombrelo.Mesh([[0, 0, 0], [1, 0, 0], [0, 2, 0]], [[0, 1, 2]])
    a, b = mesh.vertices, mesh.vertices
    assert np.shares_memory(a, b) and a.flags.f_contiguous and not a.flags.writeable
    assert a.dtype == np.float32 and a[2, 1] == 2
    with pytest.raises(ValueError):
        a[0, 0] = 5


def test_faces_keep_the_display_objects_order(tmp_path):
    # CImg turns a triangle 0 1 2 into 0 2 1 and splits a pentagon; mixed sizes come back as a
    # cell array.
    path = tmp_path / "m.off"
    path.write_text("OFF\n5 2 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 2 0\n3 0 1 2\n5 0 1 2 3 4\n")
    mesh = ombrelo.read_mesh(str(path))
    assert mesh.faces.tolist() == [3, 0, 2, 1, 4, 0, 3, 2, 1, 3, 0, 4, 3]
    vertices, faces = mesh
    assert vertices.shape == (5, 3)


class ENOSPC(OSError):
    """Matches an OSError whose errno is ENOSPC (no subclass of OSError stands for it)."""


def raised_as(error):
    """What pytest.raises is given for a row's exception: OSError for ENOSPC, checked below."""
    return OSError if error is ENOSPC else error


ERRORS = [
    # (call, exception, words the message holds)
    (lambda d: ombrelo.read_mesh(d + "/missing.off"), FileNotFoundError, "missing.off"),
    (lambda d: ombrelo.read_mesh(d), IsADirectoryError, ""),
    (lambda d: ombrelo.read_mesh(d + "/bad.off"), ValueError, "Invalid OFF file"),
    (lambda d: ombrelo.read_hypotheses(d + "/missing.txt"), FileNotFoundError, "missing.txt"),
    (lambda d: ombrelo.heat_weights(SCENE, np.zeros((3, 4)), 0), ValueError, "hypotheses"),
    (lambda d: ombrelo.heat_weights(SCENE, np.zeros(5), 0), ValueError, "shape (K, 5)"),
    (lambda d: ombrelo.heat_weights(SCENE, [["a"] * 5], 0), ValueError, "hypotheses"),
    (lambda d: ombrelo.heat_weights((np.zeros((3, 2)), [[0, 1, 2]]), HYPS, 0), ValueError, "vertices"),
    (lambda d: ombrelo.heat_weights((np.zeros((3, 3)), [[0.0, 1, 2]]), HYPS, 0), ValueError, "faces"),
    (lambda d: ombrelo.heat_weights((np.zeros((3, 3)), [[0, -1, 2]]), HYPS, 0), ValueError, "faces"),
    (lambda d: ombrelo.heat_weights((np.zeros((3, 3)), np.zeros((1, 5), int)), HYPS, 0), ValueError, "faces"),
    (lambda d: ombrelo.heat_weights((np.zeros((3, 3)), [3, 0, 1]), HYPS, 0), ValueError, "cell array"),
    (lambda d: ombrelo.heat_weights("scene.off", HYPS, 0), ValueError, "scene"),
    (lambda d: ombrelo.candidates(HYPS, (np.zeros((3, 3)), [[0, 1, 7]]), 0), ValueError, "human"),
    (lambda d: ombrelo.candidates(HYPS, (np.zeros((0, 3)), np.zeros((0, 3), int)), 0), ValueError, "human"),
    (lambda d: ombrelo.render(SCENE, SCENE, HYPS, 0, 1, 0, view=4), ValueError, "view"),
    (lambda d: ombrelo.render(SCENE, SCENE, HYPS, 0, 1, 0, size=(0, 10)), ValueError, "size"),
    (lambda d: ombrelo.render(SCENE, SCENE, HYPS, 0, 1, 0, pose="side"), ValueError, "pose"),
    (lambda d: ombrelo.render((np.zeros((3, 3)), [[0, 1, 9]]), SCENE, HYPS, 0, 1, 0), ValueError, "Invalid"),
    (lambda d: ombrelo.export(SCENE, SCENE, HYPS, 0, 1, 0, d + "/bad.off/x"), NotADirectoryError, "bad.off"),
    (lambda d: ombrelo.set_threads(-1), ValueError, "n"),
    # A row of six numbers is not a hypothesis, whatever its dtype.
    (lambda d: ombrelo.heat_weights(SCENE, np.zeros((2, 6), np.float32), 0), ValueError, "shape (K, 5)"),
    (lambda d: ombrelo.candidates(np.zeros((2, 6), bool), SCENE, 0), ValueError, "shape (K, 5)"),
    # A NUL would end the path where the system reads it: refused as Python's open() refuses it.
    (lambda d: ombrelo.read_mesh(d + "/bad.off\0.ply"), ValueError, "null character"),
    (lambda d: ombrelo.read_hypotheses(d + "/r\0.txt"), ValueError, "null character"),
    (lambda d: ombrelo.export(SCENE, SCENE, HYPS, 0, 1, 0, d + "/out\0x"), ValueError, "null character"),
    (lambda d: ombrelo.write_html(SCENE, SCENE, HYPS, 0, 1, 0, d + "/p\0.html"), ValueError, "null character"),
    # Arrays numpy cannot convert (2^58 broadcast rows): numpy's own refusal, never a crash.
    (lambda d: ombrelo.Mesh(HUGE, [[0, 1, 2]]), (MemoryError, ValueError), ""),
    (lambda d: ombrelo.heat_weights(SCENE, HUGE_HYPS, 0), (MemoryError, ValueError), ""),
    (lambda d: ombrelo.heat_weights(SCENE, HUGE_HYPS32, 0), (MemoryError, ValueError), ""),
    (lambda d: ombrelo.Mesh(np.zeros((3, 3)), HUGE_FACES), (MemoryError, ValueError), ""),
    # A write's failure with its own errno, as open() would raise it.
    (lambda d: ombrelo.write_html(SCENE, SCENE, HYPS, 0, 1, 0, d + "/no/x.html"), FileNotFoundError, "x.html"),
    (lambda d: ombrelo.write_html(SCENE, SCENE, HYPS, 0, 1, 0, "/dev/full"), ENOSPC, "/dev/full"),
]
SCENE = ([[0, 0, 0], [1, 0, 0], [0, 1, 0]], [[0, 1, 2]])
HYPS = np.zeros((1, 5), np.float32)
HUGE = np.lib.stride_tricks.as_strided(np.zeros(3), shape=(2 ** 58, 3), strides=(0, 8))
HUGE_HYPS = np.lib.stride_tricks.as_strided(np.zeros(5, np.float16), shape=(2 ** 58, 5),
                                            strides=(0, 2))
HUGE_HYPS32 = np.lib.stride_tricks.as_strided(np.zeros(5, np.float32), shape=(2 ** 58, 5),
                                              strides=(0, 4))
HUGE_FACES = np.lib.stride_tricks.as_strided(np.zeros(3, np.int16), shape=(2 ** 58, 3),
                                             strides=(0, 2))



@pytest.mark.parametrize("case", range(len(ERRORS)))
def test_errors_name_what_is_wrong(case, tmp_path, capfd):
    (tmp_path / "bad.off").write_text("OFF\n3 1 0\n0 0 0\n1 0\n")
    call, error, words = ERRORS[case]
    with pytest.raises(raised_as(error)) as raised:
        call(str(tmp_path))
    assert words in str(raised.value)
    if error is ENOSPC:
        assert raised.value.errno == errno.ENOSPC
    assert capfd.readouterr() == ("", "")


# Arrays the binding takes as numpy converts them: booleans as 0 and 1 wherever numbers are.
ACCEPTED = [
    # (name, call with the array, the same call with numpy's conversion)
    ("bool vertices", lambda: ombrelo.heat_colours((np.eye(3, dtype=bool), [[0, 1, 2]]), BOOL_HYPS, 0),
     lambda: ombrelo.heat_colours((np.eye(3), [[0, 1, 2]]), BOOL_HYPS.astype(np.float32), 0)),
    ("bool hypotheses", lambda: ombrelo.heat_weights(SCENE, BOOL_HYPS, 0),
     lambda: ombrelo.heat_weights(SCENE, BOOL_HYPS.astype(np.float32), 0)),
    ("bool survivors", lambda: ombrelo.survivors(BOOL_HYPS, SCENE),
     lambda: ombrelo.survivors(BOOL_HYPS.astype(np.float64), SCENE)),
]
BOOL_HYPS = np.array([[1, 0, 0, 0, 1], [0, 0, 1, 1, 1], [0, 0, 0, 0, 0]], bool)


@pytest.mark.parametrize("name, call, converted", ACCEPTED, ids=[a[0] for a in ACCEPTED])
def test_arrays_are_taken_as_numpy_converts_them(name, call, converted):
    ours, theirs = call(), converted()
    assert ours.dtype == theirs.dtype and np.array_equal(ours, theirs)
    assert np.any(theirs != 0), "the row must show the values, not only the shape"


@pytest.mark.parametrize("case", RESPONSE_FILES, ids=[c[0] for c in RESPONSE_FILES])
def test_response_files_that_are_not_what_they_seem_are_refused(case, tmp_path, capfd):
    """As ombrelo-render refuses them: one line naming the file, the line and what is wrong."""
    name, text, _, flaw, _ = case
    path = tmp_path / "r.txt"
    path.write_text(text)
    if flaw is None:
        assert ombrelo.read_hypotheses(str(path)).shape[1] == 5
    else:
        with pytest.raises(ValueError) as raised:
            ombrelo.read_hypotheses(str(path))
        assert str(raised.value) == "Invalid response file '%s', %s" % (path, flaw)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("case", THRESHOLD_TEXTS, ids=["%s %r" % (THRESHOLD_NAMES[c[0]], c[1])
                                                       for c in THRESHOLD_TEXTS])
def test_thresholds_as_text_are_held_to_the_command_lines_rule(case):
    position, text, refusal, _ = case
    given = ["0", "-1", "0.5"]
    given[position - 4] = text
    calls = [lambda: ombrelo.render(SCENE, SCENE, HYPS, *given, view=3)]
    if position != 6:
        calls.append(lambda: ombrelo.heat_colours(SCENE, HYPS, given[0], given[1]))
    for call in calls:
        if refusal is None:
            call()
            continue
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == refusal


def test_weights_are_the_strongest_score_within_any_radius():
    """Against the brute-force maximum, in float32 as the tool tests (dx·dx + dy·dy) + dz·dz,
    in a room of millimetres at radii from a millimetre to beyond the room."""
    rng = np.random.default_rng(7)
    vertices = rng.uniform(-1000, 7000, (3000, 3)).astype(np.float32)
    faces = rng.integers(0, len(vertices), (2000, 3))
    hyps = np.empty((400, 5), np.float32)
    hyps[:, :3] = vertices[rng.integers(0, len(vertices), len(hyps))]
    hyps[:, :3] += rng.normal(0, 300, (len(hyps), 3)).astype(np.float32)
    hyps[:, 3] = 0
    hyps[:, 4] = rng.uniform(-0.2, 1, len(hyps)).astype(np.float32)
    for radius in (1.0, 37.5, 500.0, 2400.0, 1e5):
        d = vertices[:, None, :] - hyps[None, :, :3]
        near = (d[..., 0] * d[..., 0] + d[..., 1] * d[..., 1]) + d[..., 2] * d[..., 2] \
            < np.float32(radius) * np.float32(radius)
        scores = np.where(near, hyps[None, :, 4], np.float32(0))
        expected = np.maximum(scores.max(axis=1), np.float32(0))
        assert same_bits(ombrelo.max_weights((vertices, faces), hyps, radius=radius), expected)
        expected_at = np.where(expected >= np.float32(0.3), expected, np.float32(0))
        assert same_bits(ombrelo.heat_weights((vertices, faces), hyps, 0.3, radius=radius),
                         expected_at)
    assert same_bits(ombrelo.max_weights((vertices, faces), hyps),
                     ombrelo.max_weights((vertices, faces), hyps, radius=500))
    for bad in (0, -1, float("inf"), float("nan"), 1e-30):
        with pytest.raises(ValueError, match="radius: .* is not a heat radius"):
            ombrelo.heat_colours((vertices, faces), hyps, 0.2, radius=bad)


def test_quiet_unless_asked(tmp_path, capfd):
    path = tmp_path / "nine.off"  # a face of 9 corners is left out with a warning
    path.write_text("OFF\n9 1 0\n" + "0 0 0\n" * 9 + "9 0 1 2 3 4 5 6 7 8\n")
    assert ombrelo.read_mesh(str(path)).faces.shape == (0, 3)
    assert capfd.readouterr() == ("", "")
    ombrelo.set_verbose(True)
    try:
        ombrelo.read_mesh(str(path))
    finally:
        ombrelo.set_verbose(False)
    assert "skipped" in capfd.readouterr().err


def big_scene():
    """A grid of 400k vertices, enough for every call to split across threads."""
    n = 640
    xs, zs = np.meshgrid(np.arange(n, dtype=np.float32) * 10, np.arange(n, dtype=np.float32) * 10)
    vertices = np.stack([xs.ravel(), np.zeros(n * n, np.float32), zs.ravel()], axis=1)
    i = np.arange(n - 1)
    a = (i[:, None] * n + i[None, :]).ravel()
    faces = np.concatenate([np.stack([a, a + 1, a + n + 1], 1), np.stack([a, a + n + 1, a + n], 1)])
    rng = np.random.default_rng(7)
    hyps = np.column_stack([rng.uniform(0, 6400, (2000, 3)) * [1, 0, 1], rng.uniform(0, 6, 2000),
                            rng.uniform(-0.2, 1, 2000)]).astype(np.float32)
    return ombrelo.Mesh(vertices, faces), hyps


def child_computes(connection):
    scene, hyps = big_scene()
    colours = ombrelo.heat_colours(scene, hyps, 0.1, 0.9)
    threads = len(os.listdir("/proc/self/task"))
    connection.send((colours.tobytes(), threads))


def test_a_forked_child_computes_on_every_core():
    scene, hyps = big_scene()
    expected = ombrelo.heat_colours(scene, hyps, 0.1, 0.9)  # the parent's pool is running
    context = multiprocessing.get_context("fork")
    parent, child = context.Pipe()
    process = context.Process(target=child_computes, args=(child,))
    process.start()
    assert parent.poll(60), "the child did not finish"
    colours, threads = parent.recv()
    process.join(10)
    assert process.exitcode == 0
    assert colours == expected.tobytes()
    if len(os.sched_getaffinity(0)) > 1:
        assert threads > 1, "the child's calls ran on one thread"


def test_two_threads_at_once_get_their_own_results():
    scene, hyps = big_scene()
    triples = [(0.1, 0.9), (0.5, -1.0), (-0.1, 0.3), (0.7, 0.8)]
    expected = [ombrelo.heat_colours(scene, hyps, *t) for t in triples]
    expected_rows = ombrelo.candidates(hyps, scene, 0.2)
    failures = []

    def work(k):
        for _ in range(5):
            t = triples[k % len(triples)]
            if not np.array_equal(ombrelo.heat_colours(scene, hyps, *t), expected[k % len(triples)]):
                failures.append(("colours", k))
            if not np.array_equal(ombrelo.candidates(hyps, scene, 0.2), expected_rows):
                failures.append(("candidates", k))

    workers = [threading.Thread(target=work, args=(k,)) for k in range(4)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []


# Eight threads call render with the legend at once in a fresh interpreter, whose CImg font
# cache is empty; each must get what one call alone gets once the cache is full.
LEGENDS_AT_ONCE = """
import sys, threading
import numpy as np
import ombrelo
scene = (np.array([[0, 0, 0], [1000, 0, 0], [0, 0, 1000]], np.float32), [[0, 1, 2]])
hyps = np.array([[100, 0, 100, 0, 0.8], [500, 0, 200, 1, 0.4]], np.float32)
calls = [dict(view=2, legend=True, size=(160, 120)), dict(view=3, legend=True, size=(200, 100))]
barrier = threading.Barrier(8)
images = [None] * 8
def work(k):
    barrier.wait()
    images[k] = ombrelo.render(scene, scene, hyps, 0.1, 0.9, 0.3, **calls[k % 2])
workers = [threading.Thread(target=work, args=(k,)) for k in range(8)]
for w in workers:
    w.start()
for w in workers:
    w.join()
alone = [ombrelo.render(scene, scene, hyps, 0.1, 0.9, 0.3, **c) for c in calls]
wrong = [k for k in range(8) if not np.array_equal(images[k], alone[k % 2])]
sys.exit("threads %s drew another picture" % wrong if wrong else 0)
"""


def test_threads_drawing_their_first_legends_at_once_get_their_own_results():
    for _ in range(5):
        run = subprocess.run([sys.executable, "-c", LEGENDS_AT_ONCE], capture_output=True,
                             text=True, timeout=120)
        assert run.returncode == 0, run.stderr


def test_thread_count_never_shows_in_results():
    scene, hyps = big_scene()
    expected = ombrelo.heat_colours(scene, hyps, 0.1, 0.9)
    try:
        for n in (1, 3):
            ombrelo.set_threads(n)
            assert ombrelo.threads() == n
            assert np.array_equal(ombrelo.heat_colours(scene, hyps, 0.1, 0.9), expected)
    finally:
        ombrelo.set_threads(0)


SWEEP = [-2.0, -0.25, 0.0, 0.1, 0.3, 0.5, 0.5001, 0.7, 0.9, 0.95, 3.0]


def test_sweeps_equal_direct_calls(inputs):
    i = inputs
    top = ombrelo.max_weights(i.scene, i.hypotheses)
    rows = ombrelo.survivors(i.hypotheses, i.human)
    assert np.all(np.diff(rows[:, 4]) <= 0)
    for t in SWEEP:
        direct = ombrelo.heat_weights(i.scene, i.hypotheses, t)
        assert same_bits(np.where(top >= np.float32(t), top, np.float32(0)), direct), t
        prefix = rows[: np.count_nonzero(rows[:, 4] >= np.float32(t))]
        assert same_bits(prefix, ombrelo.candidates(i.hypotheses, i.human, t)), t


def test_sweep_example_plots_one_survivors_call(example, tmp_path):
    import sys

    from conftest import ROOT

    out = tmp_path / "sweep.png"
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "candidates_sweep.py"),
                    example[1], example[2], str(out), "--steps", "20"], check=True,
                   stdout=subprocess.DEVNULL)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_write_html_writes_the_command_lines_page(inputs, render_binary, tmp_path):

    i, t = inputs, THRESHOLDS[1]
    arguments = [i.scene_path, i.human_path, i.response_path, *map(repr, t)]
    subprocess.run([render_binary, "--no-png", "--html", str(tmp_path / "cli.html"), *arguments],
                   check=True, stdout=subprocess.DEVNULL)
    ombrelo.write_html(i.scene, i.human, i.hypotheses, *t, str(tmp_path / "ours.html"),
                       arguments=arguments)
    assert (tmp_path / "ours.html").read_bytes() == (tmp_path / "cli.html").read_bytes()
    with pytest.raises(OSError):
        ombrelo.write_html(i.scene, i.human, i.hypotheses, *t, str(tmp_path / "no" / "x.html"))


@pytest.fixture(scope="module")
def dense():
    """300k vertices in a 3 m cube and 200k hypotheses among them: each vertex within reach of
    thousands, a call of about a second on one thread."""
    rng = np.random.default_rng(3)
    vertices = rng.uniform(0, 3000, (300_000, 3)).astype(np.float32)
    scene = ombrelo.Mesh(vertices, np.arange(300_000).reshape(-1, 3))
    hyps = np.column_stack([rng.uniform(0, 3000, (200_000, 3)), rng.uniform(0, 6, 200_000),
                            rng.uniform(0, 1, 200_000)]).astype(np.float32)
    return scene, hyps


LONG_CALLS = [
    ("heat_colours", lambda s, h: ombrelo.heat_colours(s, h, 0.1, 0.9)),
    ("heat_weights", lambda s, h: ombrelo.heat_weights(s, h, 0.1)),
    ("max_weights", lambda s, h: ombrelo.max_weights(s, h)),
    ("render", lambda s, h: ombrelo.render(s, s, h, 0.1, 0.9, 0.5, view=2)),
]


@pytest.mark.parametrize("name, call", LONG_CALLS, ids=[c[0] for c in LONG_CALLS])
def test_other_threads_run_while_a_call_computes(dense, name, call):
    # A thread that holds the GIL through a call leaves the ticker no moment inside it.
    stamps, stop = [], threading.Event()

    def tick():
        while not stop.is_set():
            stamps.append(time.monotonic())
            time.sleep(0.002)

    ticker = threading.Thread(target=tick)
    ombrelo.set_threads(1)
    ticker.start()
    try:
        start = time.monotonic()
        call(*dense)
        end = time.monotonic()
    finally:
        stop.set()
        ticker.join()
        ombrelo.set_threads(0)
    took = end - start
    assert took > 0.1, "the call is too short to tell: make the inputs larger"
    inside = [t for t in stamps if start + took / 4 < t < end - took / 4]
    assert inside, "no other thread ran during the %.2f s of %s" % (took, name)
