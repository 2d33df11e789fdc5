"""The module in hostile situations: signals the interpreter handles itself."""

import os
import subprocess
import sys
import textwrap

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
