"""The module in hostile situations: signals the interpreter handles itself, Ctrl+C in a long
call, memory that runs out while the module converts or computes."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import time

import pytest

# Runs in a process of its own, so that its Ctrl+C reaches no test runner and the module's
# first write happens there.
CTRL_C_AFTER_WRITES = textwrap.dedent("""
    import ctypes, os, signal, sys, time
    import numpy as np
    import ombrelo

    def c_handler(number):
        # struct sigaction begins with the handler; 256 bytes hold it whole.
        action = ctypes.create_string_buffer(256)
        assert ctypes.CDLL(None).sigaction(number, None, action) == 0
        return ctypes.cast(action, ctypes.POINTER(ctypes.c_void_p))[0]

    folder = sys.argv[1]
    scene = ombrelo.Mesh(np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0]], np.float32),
                         np.array([[0, 1, 2]], np.uint32))
    hypotheses = np.array([[0, 0, 0, 0, 0.5]], np.float32)
    before = c_handler(signal.SIGINT)
    # The second export replaces the first's files: it names temporaries, and so installs the
    # cleanup of SIGINT, SIGTERM and SIGHUP where the process has left them to the default.
    for _ in range(2):
        ombrelo.export(scene, scene, hypotheses, 0, 1, 0, folder)
    print("handler kept" if c_handler(signal.SIGINT) == before else "handler replaced")
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
        print("no KeyboardInterrupt")
    except KeyboardInterrupt:
        print("KeyboardInterrupt")
    ombrelo.export(scene, scene, hypotheses, 0, 1, 0, folder)
    print(" ".join(sorted(os.listdir(folder))))
""")


def test_a_write_leaves_pythons_ctrl_c_to_python(tmp_path):
    folder = tmp_path / "out"
    result = subprocess.run([sys.executable, "-c", CTRL_C_AFTER_WRITES, str(folder)],
                            capture_output=True, text=True, timeout=120, env=os.environ)
    assert result.returncode == 0, result.stderr
    names = " ".join("view%d.%s" % (v, e) for v in (1, 2, 3) for e in ("glb", "ply"))
    assert result.stdout.splitlines() == ["handler kept", "KeyboardInterrupt", names]


# Runs in a process of its own: prints "started", then makes a call of about 20 s (300k
# squares stacked face on, each covering most of the frame, drawn on two threads), which the
# test interrupts with SIGINT one second later.
LONG_CALL = textwrap.dedent("""
    import time
    import numpy as np
    import ombrelo

    quads = 300_000
    corners = np.array([[0, 0], [1000, 0], [1000, 1000], [0, 1000]], np.float32)
    v = np.empty((quads, 4, 3), np.float32)
    v[:, :, :2] = corners
    v[:, :, 2] = (np.arange(quads, dtype=np.float32) * 0.001)[:, None]
    scene = ombrelo.Mesh(v.reshape(-1, 3), np.arange(4 * quads).reshape(quads, 4))
    none = np.zeros((0, 5), np.float32)
    ombrelo.set_threads(2)
    print("started", flush=True)
    start = time.monotonic()
    try:
        ombrelo.render(scene, scene, none, 0, 1, 0)
        print("returned after %.1f s" % (time.monotonic() - start))
    except KeyboardInterrupt:
        print("interrupted after %.1f s" % (time.monotonic() - start))
    # The module works on after the interruption.
    ombrelo.set_threads(0)
    small = ombrelo.Mesh(v[:4].reshape(-1, 3), [[0, 1, 2, 3]])
    print(ombrelo.render(small, small, none, 0, 1, 0, size=(64, 48)).shape)
""")


def test_ctrl_c_ends_a_long_call_within_a_moment():
    child = subprocess.Popen([sys.executable, "-c", LONG_CALL], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "started\n", child.stderr.read()
        time.sleep(1)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=120)
    finally:
        child.kill()
    assert child.returncode == 0, err
    lines = out.splitlines()
    assert lines[1] == "(48, 64, 3)", out
    when = re.fullmatch(r"interrupted after ([0-9.]+) s", lines[0])
    assert when, "the call was not interrupted: " + lines[0]
    # The signal came at about 1 s; the next piece of work notices it.
    assert float(when.group(1)) < 4, lines[0]


# Each runs in a process of its own that makes its inputs, then lets itself only headroom MiB
# more address space than it has (as prlimit --as would) and makes a call that runs out of
# it: the call must raise, never crash, abort or hang. (inputs, call, headroom)
MEMORY_SHORT = [
    # numpy cannot make the float32 copy of 1.4 GB of float64 vertices (it was a crash).
    ("vertices = np.zeros((60_000_000, 3))", "ombrelo.Mesh(vertices, [[0, 1, 2]])", 200),
    # 4M faces: their list fits, the faces themselves do not, and the pool's workers meet the
    # limit as they make them, in the first C++ exception those threads throw.
    ("faces = np.zeros((4_000_000, 3), np.int64)",
     "ombrelo.Mesh(np.zeros((3, 3), np.float32), faces)", 200),
]

MEMORY_SHORT_CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import ombrelo

    # The pool's threads started, as any earlier call leaves them.
    ombrelo.heat_weights((np.zeros((100_000, 3), np.float32), [[0, 1, 2]]),
                         np.zeros((1, 5), np.float32), 0)
    exec(sys.argv[1])
    with open("/proc/self/status") as f:
        size = next(int(l.split()[1]) * 1024 for l in f if l.startswith("VmSize:"))
    limit = size + int(sys.argv[3]) * 2 ** 20
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    try:
        eval(sys.argv[2])
        print("no error")
    except (MemoryError, ValueError) as e:
        print(type(e).__name__)
""")


@pytest.mark.parametrize("inputs, call, headroom", MEMORY_SHORT, ids=["vertices", "faces"])
def test_memory_that_runs_out_raises(inputs, call, headroom):
    result = subprocess.run([sys.executable, "-c", MEMORY_SHORT_CHILD, inputs, call,
                             str(headroom)], capture_output=True, text=True, timeout=120,
                            env=os.environ)
    assert result.returncode == 0, "status %d: %s" % (result.returncode, result.stderr)
    assert result.stdout in ("MemoryError\n", "ValueError\n"), result.stdout + result.stderr
