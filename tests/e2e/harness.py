"""Drives the real Ombrelo binary under a private Xvfb, as a user would.

    with harness.Xvfb() as x:                       # a fresh X server on a free display
        p = harness.Program(binary, args, cwd=tmp, display=x.display)
        w = x.wait_for_window(process=p)            # the mapped "3D Scene" window
        x.geometry(w)                               # (x, y, width, height)
        img = x.screenshot(w)                       # height x width x 3 uint8 array (RGB)
        off = harness.read_off(x.save_object(w, tmp))  # Ctrl+G, then the OFF it wrote
        x.press_escape(w) or x.close(w)             # end the view (key / WM_DELETE_WINDOW)
        w2 = x.wait_for_window(exclude={w}, process=p)
        status = p.wait(); p.stdout; p.stderr

`E2ETestCase` gives every test class one server and every test a fresh temporary folder;
`main()` takes --binary PATH (or the OMBRELO_BINARY variable) and runs unittest.
"""

import contextlib
import glob
import os
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np
from PIL import Image
from Xlib import X, XK, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import display as xprotocol, event as xevent

# python-xlib keeps the extensions' opcodes and event and error codes in dicts its connections
# share, so a second connection to a server whose extensions are numbered otherwise (one
# without MIT-SHM) would write over the first's. Each connection gets its own.
_connect = xprotocol.Display.__init__


def _connect_with_own_codes(self, *args, **kwargs):
    self.extension_major_opcodes = {}
    self.error_classes = xerror.xerror_class.copy()
    self.event_classes = xevent.event_class.copy()
    _connect(self, *args, **kwargs)


xprotocol.Display.__init__ = _connect_with_own_codes


# The smallest human the run accepts: one triangle, 10 × 20 units.
TRIANGLE_HUMAN = """OFF
3 1 0
0 0 0
10 0 0
0 20 0
3 0 1 2
"""

VIEW_TITLE = "3D Scene"
# The address-space limit (bytes) for runs on hostile input, 0 for none: ctest sets it, and
# leaves it 0 under a sanitizer, whose shadow memory needs far more address space.
MEMORY_LIMIT = int(os.environ.get("OMBRELO_MEMORY_LIMIT", "0"))
TIMEOUT = 30.0  # generous: a loaded machine running ctest -j must not fail a test
POLL = 0.02


def wait_until(condition, timeout=TIMEOUT, what="condition", poll=POLL):
    """Polls condition() until it returns something other than None or False; returns it."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value is not None and value is not False:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(poll)


class Program:
    """The binary running in its own process, its output collected as it comes."""

    def __init__(self, binary, args, cwd, display=None, env=None, memory_limit=0):
        """memory_limit: an address-space limit in bytes for the process, 0 for none."""
        environment = dict(os.environ if env is None else env)
        environment.pop("DISPLAY", None)
        if display is not None:
            environment["DISPLAY"] = display
        self.args = [str(a) for a in args]
        self._out, self._err = bytearray(), bytearray()
        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
        self.process = subprocess.Popen([binary] + self.args, cwd=cwd, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE,
                                        preexec_fn=limit if memory_limit else None)
        self._readers = [threading.Thread(target=self._drain, args=(s, b), daemon=True)
                         for s, b in ((self.process.stdout, self._out),
                                      (self.process.stderr, self._err))]
        for reader in self._readers:
            reader.start()

    @staticmethod
    def _drain(stream, sink):
        with stream:
            for chunk in iter(lambda: stream.read1(65536), b""):
                sink.extend(chunk)

    @property
    def stdout(self):
        return self._out.decode("utf-8", "replace")

    @property
    def stderr(self):
        return self._err.decode("utf-8", "replace")

    @property
    def running(self):
        return self.process.poll() is None

    def wait(self, timeout=TIMEOUT):
        """Exit status once the process has ended and its output is all in (-N: signal N)."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise TimeoutError("%s %s still running after %.0f s; stdout %r stderr %r"
                               % (self.process.args[0], self.args, timeout, self.stdout,
                                  self.stderr))
        for reader in self._readers:
            reader.join(timeout)
        return status

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def kill(self):
        if self.running:
            self.process.kill()
            self.process.wait()


def run(binary, args, cwd, display=None, timeout=TIMEOUT):
    """Runs the binary to its end; returns (status, stdout, stderr)."""
    program = Program(binary, args, cwd, display)
    status = program.wait(timeout)
    return status, program.stdout, program.stderr


def free_display_name():
    """A display name that no server answers, for runs that must find none."""
    for number in range(59999, 50000, -1):
        if not (os.path.exists("/tmp/.X11-unix/X%d" % number)
                or os.path.exists("/tmp/.X%d-lock" % number)):
            return ":%d" % number
    raise RuntimeError("no free display number")


def list_difference(actual, expected, shown=5):
    """None when the two sequences are equal; else their lengths, or the first `shown`
    differing entries with their indices. unittest's own message for long lists is a diff
    that can take longer to build than the test's timeout."""
    actual, expected = list(actual), list(expected)
    found = []
    for i, (a, e) in enumerate(zip(actual, expected)):
        if a != e:
            found.append("at %d: %r vs expected %r" % (i, a, e))
            if len(found) == shown:
                found.append("(stopped)")
                break
    if len(actual) != len(expected):
        found.insert(0, "%d entries vs %d expected" % (len(actual), len(expected)))
    return "\n".join(found) if found else None


def listing(folder):
    """Every name under folder, hidden ones included, relative to it."""
    names = []
    for parent, dirs, files in os.walk(folder):
        names += [os.path.relpath(os.path.join(parent, n), folder) for n in dirs + files]
    return sorted(names)


class TempDirTestCase(unittest.TestCase):
    """A fresh folder per test (self.dir), removed afterwards."""

    def assert_same_list(self, actual, expected, what="the list"):
        """Fails naming what and list_difference's few differences."""
        difference = list_difference(actual, expected)
        if difference is not None:
            self.fail("%s differs:\n%s" % (what, difference))

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="ombrelo-e2e-%s-" % type(self).__name__)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, name, data):
        """Writes text (as it is, no newline translation) or bytes into the folder; the path."""
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path


class Xvfb:
    """A private X server (Xvfb -displayfd, so parallel tests get distinct displays).
    shared_memory=False starts it without MIT-SHM, so that CImg's displays draw through
    XPutImage instead of a shared segment the server may fail to attach on a loaded machine."""

    def __init__(self, timeout=TIMEOUT, shared_memory=True):
        self.timeout = timeout
        self.shared_memory = shared_memory
        self.process = None
        self.conn = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-screen", "0", "1280x1024x24", "-displayfd", str(write_end),
             "-nolisten", "tcp"] + ([] if self.shared_memory else ["-extension", "MIT-SHM"]),
            pass_fds=(write_end,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + self.timeout
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(read_end, 64)
                if not chunk:
                    raise RuntimeError("Xvfb exited with status %s" % self.process.wait())
                number += chunk
        except BaseException:
            self.stop()
            raise
        finally:
            os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.conn = xdisplay.Display(self.display)
        self.root = self.conn.screen().root
        # A held key must arrive as one press: auto-repeat would end the next view too, or
        # save the object twice.
        self.conn.change_keyboard_control(auto_repeat_mode=X.AutoRepeatModeOff)
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.conn.sync()
        self._atoms = {name: self.conn.intern_atom(name)
                       for name in ("WM_PROTOCOLS", "WM_DELETE_WINDOW")}

    def stop(self):
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:  # the server may be gone already
                pass
            self.conn = None
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    # --- windows -------------------------------------------------------------------------

    def _attributes(self, window):
        try:
            return self.conn.create_resource_object("window", window).get_attributes()
        except (xerror.BadWindow, xerror.BadDrawable):
            return None

    def windows(self, title=VIEW_TITLE):
        """Ids of the mapped top-level windows with that title."""
        found = []
        for child in self.root.query_tree().children:
            try:
                name = child.get_wm_name()
                attributes = child.get_attributes()
            except (xerror.BadWindow, xerror.BadDrawable):
                continue  # destroyed meanwhile
            if isinstance(name, bytes):
                name = name.decode("latin-1")
            if name == title and attributes.map_state == X.IsViewable:
                found.append(child.id)
        return found

    def is_open(self, window):
        attributes = self._attributes(window)
        return attributes is not None and attributes.map_state == X.IsViewable

    def wait_for_window(self, title=VIEW_TITLE, exclude=(), process=None, timeout=None):
        """The id of a newly mapped window with that title that is not in exclude.

        Fails at once if process ends first."""
        def found():
            fresh = [w for w in self.windows(title) if w not in exclude]
            if fresh:
                return fresh[0]
            if process is not None and not process.running:
                raise AssertionError("the program ended (status %s) before a %r window opened;"
                                     " stdout %r stderr %r" % (process.process.returncode,
                                                               title, process.stdout,
                                                               process.stderr))
            return None
        return wait_until(found, timeout or self.timeout, "a %r window" % title)

    def wait_closed(self, window, timeout=None):
        wait_until(lambda: not self.is_open(window), timeout or self.timeout,
                   "window 0x%x to close" % window)

    def created_windows(self):
        """Ids of the top-level windows created since the last call (or since start)."""
        self.conn.sync()
        created = []
        while self.conn.pending_events():
            e = self.conn.next_event()
            if e.type == X.CreateNotify:
                created.append(e.window.id)
        return created

    def geometry(self, window):
        """(x, y, width, height) of the window."""
        g = self.conn.create_resource_object("window", window).get_geometry()
        return g.x, g.y, g.width, g.height

    def title(self, window):
        name = self.conn.create_resource_object("window", window).get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def wait_drawn(self, window, timeout=None):
        """The window's screenshot once the viewer has drawn its first frame into it.

        The viewer forgets the keys pressed, and reopens a window closed, before that frame;
        until then the window is black."""
        def drawn():
            image = self.screenshot(window)
            return image if image.any() else None
        return wait_until(drawn, timeout or self.timeout, "window 0x%x to be drawn" % window)

    def screenshot(self, window):
        """The window's pixels as a height x width x 3 uint8 array (RGB), read from the server
        with GetImage."""
        target = self.conn.create_resource_object("window", window)
        try:
            geometry = target.get_geometry()
            reply = target.get_image(0, 0, geometry.width, geometry.height, X.ZPixmap,
                                     0xFFFFFFFF)
        except (xerror.BadWindow, xerror.BadDrawable, xerror.BadMatch) as e:
            raise AssertionError("no screenshot of window 0x%x (closed?): %s" % (window, e))
        return pixels_of(reply.data, geometry.width, geometry.height, self.conn)

    # --- input ---------------------------------------------------------------------------

    def _keycode(self, name):
        keycode = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
        if not keycode:
            raise ValueError("no key for %r" % name)
        return keycode

    def press_until(self, window, keys, done, timeout=None, what="the key to take effect"):
        """Holds the keys (names such as "Control_L", "g", "Escape"), pressed in order, on the
        focused window until done() returns something other than None or False, then
        releases them in reverse order; returns what done() returned.

        The viewer forgets keys pressed before its first frame, and reads the keyboard only
        when an event wakes it after a frame: a press that comes while it draws waits for
        the next event. So wait for the first frame, and while the keys are held, nudge the
        pointer inside the window (no button, so the view does not move) to wake it."""
        codes = [self._keycode(k) for k in keys]
        self.wait_drawn(window)
        x, y, _, _ = self.geometry(window)
        focus(self, window)
        nudges = [0]

        def nudged():
            result = done()
            if result is None or result is False:
                nudges[0] += 1
                xtest.fake_input(self.conn, X.MotionNotify, x=x + 10 + nudges[0] % 2, y=y + 10)
                self.conn.sync()
            return result
        try:
            for code in codes:
                xtest.fake_input(self.conn, X.KeyPress, code)
            self.conn.sync()
            return wait_until(nudged, timeout or self.timeout, what)
        finally:
            for code in reversed(codes):
                xtest.fake_input(self.conn, X.KeyRelease, code)
            self.conn.sync()

    def press_escape(self, window):
        """Ends a view with the Escape key."""
        self.press_until(window, ["Escape"], lambda: not self.is_open(window),
                         what="Escape to close window 0x%x" % window)

    def close(self, window):
        """Ends a view as a window manager's close button does: a WM_DELETE_WINDOW message."""
        self.wait_drawn(window)
        target = self.conn.create_resource_object("window", window)
        message = xevent.ClientMessage(
            window=target, client_type=self._atoms["WM_PROTOCOLS"],
            data=(32, [self._atoms["WM_DELETE_WINDOW"], X.CurrentTime, 0, 0, 0]))
        target.send_event(message, event_mask=0)  # no mask: to the window's own client
        self.conn.sync()
        self.wait_closed(window)

    def save_object(self, window, folder):
        """Saves the shown object with the viewer's Ctrl+G; returns the path of the new OFF
        file (CImg_NNNN.off in folder) once it is completely written."""
        before = set(glob.glob(os.path.join(folder, "CImg_*.off")))

        def written():
            if not self.is_open(window):
                raise AssertionError("window 0x%x closed before its object was saved" % window)
            for path in set(glob.glob(os.path.join(folder, "CImg_*.off"))) - before:
                try:
                    read_off(path)
                except (ValueError, IndexError, OSError):
                    continue  # still being written
                return path
            return None
        path = self.press_until(window, ["Control_L", "g"], written,
                                what="Ctrl+G to save the object of window 0x%x" % window)
        new = set(glob.glob(os.path.join(folder, "CImg_*.off"))) - before
        if len(new) != 1:
            raise AssertionError("Ctrl+G wrote %d files: %s" % (len(new), sorted(new)))
        return path


def pixels_of(data, width, height, conn):
    """A ZPixmap of the 24-bit TrueColor screen (32 bits per pixel, as Xvfb -screen WxHx24
    keeps it) as a height x width x 3 uint8 array, through Pillow's raw decoder."""
    screen = conn.screen()
    formats = {f.depth: f for f in conn.display.info.pixmap_formats}
    if screen.root_depth != 24 or formats[24].bits_per_pixel != 32:
        raise ValueError("unsupported screen: depth %d" % screen.root_depth)
    visual = next(v for d in screen.allowed_depths if d.depth == 24 for v in d.visuals
                  if v.visual_id == screen.root_visual)
    masks = (visual.red_mask, visual.green_mask, visual.blue_mask)
    if masks != (0xFF0000, 0xFF00, 0xFF):
        raise ValueError("unsupported visual masks %s" % [hex(m) for m in masks])
    # Least significant byte first: blue, green, red, padding.
    raw = "BGRX" if conn.display.info.image_byte_order == X.LSBFirst else "XRGB"
    image = Image.frombytes("RGB", (width, height), bytes(data), "raw", raw)
    return np.asarray(image, dtype=np.uint8).copy()


def read_png(path):
    """An 8-bit RGB PNG, as CImg writes it through libpng, as a height x width x 3 array."""
    with Image.open(path) as image:
        if image.format != "PNG" or image.mode != "RGB":
            raise ValueError("%s: not an 8-bit RGB PNG: %s %s" % (path, image.format, image.mode))
        return np.asarray(image, dtype=np.uint8).copy()


class Off:
    """An OFF file as CImg's Ctrl+G writes it: vertices (N x 3 floats), faces (tuples of
    vertex indices in file order), colours as written (P x 3 floats in [0, 1]) and rgb,
    the channel values they were written from (P x 3 ints)."""

    def __init__(self, vertices, faces, colours):
        self.vertices = vertices
        self.faces = faces
        self.colours = colours
        # CImg writes channel / 255.f with %f; round back and make sure it was exact.
        self.rgb = np.rint(colours * 255).astype(int)
        for written, value in zip(colours.ravel(), self.rgb.ravel()):
            if "%f" % written != off_colour_text(value):
                raise ValueError("colour %f is no channel value" % written)


def off_colour_text(channel):
    """The text CImg writes for a colour channel value 0..255."""
    return "%f" % float(np.float32(channel) / np.float32(255))


def read_off(path):
    with open(path) as f:
        words = [line.split() for line in f if line.strip() and not line.startswith("#")]
    if words[0] != ["OFF"]:
        raise ValueError("no OFF header")
    n_vertices, n_faces = int(words[1][0]), int(words[1][1])
    if len(words) != 2 + n_vertices + n_faces:
        raise ValueError("%d lines for %d vertices and %d faces"
                         % (len(words) - 2, n_vertices, n_faces))
    vertices = np.array([[float(v) for v in w] for w in words[2:2 + n_vertices]],
                        dtype=np.float64).reshape(n_vertices, 3)
    faces, colours = [], []
    for w in words[2 + n_vertices:]:
        count = int(w[0])
        if len(w) != 1 + count + 3:
            raise ValueError("face line %r" % w)
        faces.append(tuple(int(i) for i in w[1:1 + count]))
        colours.append([float(c) for c in w[1 + count:]])
    return Off(vertices, faces, np.array(colours, dtype=np.float64).reshape(len(faces), 3))


class E2ETestCase(TempDirTestCase):
    """One X server per test class, one empty temporary folder per test (self.dir)."""

    binary = None  # set by main()

    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()
        cls.x.start()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def setUp(self):
        super().setUp()
        self.programs = []
        self.x.created_windows()  # forget windows of earlier tests

    def tearDown(self):
        for program in self.programs:
            program.kill()

    @contextlib.contextmanager
    def subTest(self, *args, **params):
        """A subtest whose programs are ended with it, so that a window it leaves open
        cannot be taken for the next subtest's."""
        started = len(self.programs)
        try:
            with super().subTest(*args, **params):
                yield
        finally:
            for program in self.programs[started:]:
                program.kill()

    def start(self, args, display=True, memory_limit=0):
        """Starts the binary in the test's folder on the class's server (display=True),
        on no server at all (None) or on the named display; memory_limit as for Program."""
        name = self.x.display if display is True else display
        program = Program(self.binary, args, self.dir, name, memory_limit=memory_limit)
        self.programs.append(program)
        return program

    def run_to_end(self, args, display=True):
        program = self.start(args, display)
        status = program.wait()
        return status, program.stdout, program.stderr


def program_option(flag, variable, what):
    """The absolute path of the executable given as `flag PATH` (taken out of sys.argv) or in
    the environment variable; exits with a message naming `what` when there is none."""
    path = os.environ.get(variable)
    if flag in sys.argv:
        at = sys.argv.index(flag)
        path = sys.argv[at + 1]
        del sys.argv[at:at + 2]
    if not path or not os.access(path, os.X_OK):
        sys.exit("give %s with %s PATH or %s" % (what, flag, variable))
    return os.path.abspath(path)


def main():
    """unittest.main() after taking --binary PATH (or OMBRELO_BINARY) from the command line."""
    E2ETestCase.binary = program_option("--binary", "OMBRELO_BINARY", "the Ombrelo binary")
    unittest.main(verbosity=2)


# --- the mouse, held keys and frames that settle, for driving the viewer step by step -------

def focus(x, window):
    """Gives window the keyboard focus (keys then go to it)."""
    errors = []
    x.conn.create_resource_object("window", window).set_input_focus(
        X.RevertToPointerRoot, X.CurrentTime, onerror=errors.append)
    x.conn.sync()
    if errors:
        raise AssertionError("cannot focus window 0x%x: %s" % (window, errors[0]))


def move_pointer(x, window, at):
    """Moves the pointer in one jump to at = (column, row) inside window."""
    left, top, _, _ = x.geometry(window)
    xtest.fake_input(x.conn, X.MotionNotify, x=left + at[0], y=top + at[1])
    x.conn.sync()


def mouse_button(x, button, pressed):
    """Presses or releases pointer button 1 (left), 2 (middle), 3 (right), 4 or 5 (wheel)."""
    xtest.fake_input(x.conn, X.ButtonPress if pressed else X.ButtonRelease, button)
    x.conn.sync()


def key(x, name, pressed):
    """Presses or releases one key ("Control_L", "q", ...) on the focused window."""
    xtest.fake_input(x.conn, X.KeyPress if pressed else X.KeyRelease, x._keycode(name))
    x.conn.sync()


def next_frame(x, window, previous, timeout=10.0, settle=0.1):
    """The window's pixels once they differ from previous (a screenshot, or None for any
    drawn frame) and two screenshots settle apart are equal: one frame after one input.

    The viewer reads the mouse once per frame, so one input at a time, each awaited, gives
    every program the same sequence of states."""
    def changed():
        shot = x.screenshot(window)
        if not shot.any():
            return None
        if previous is not None and shot.shape == previous.shape \
                and np.array_equal(shot, previous):
            return None
        return shot
    shot = wait_until(changed, timeout, "a new frame in window 0x%x" % window)
    while True:
        time.sleep(settle)
        again = x.screenshot(window)
        if again.shape == shot.shape and np.array_equal(again, shot):
            return shot
        shot = again


def hold_keys(x, window, keys, seconds=1.0):
    """Holds the keys on window for a while, nudging the pointer so that the viewer reads
    them; for keys that must have no visible effect."""
    deadline = time.monotonic() + seconds
    x.press_until(window, keys, lambda: time.monotonic() > deadline,
                  what="%s held" % "+".join(keys))
