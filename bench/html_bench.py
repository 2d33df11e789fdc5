#!/usr/bin/python3
"""The page (ombrelo-render --html) on the scan-scale workload: a room of about a million
vertices, a 2k-vertex human and 100k hypotheses. Prints the page's size against view2.ply of
the same run, the time to write it against --export's, the time to the first frame beside
that of a three.js page showing view2.glb of the same run (GLTFLoader, from the same disk, in
the same browser), per slider move in headless Chromium with software WebGL, and the
browser's memory.

    /usr/bin/python3 bench/html_bench.py [--build build/bench] [--vertices 1000000]
        [--hypotheses 100000] [--moves 10] [--runs 3] [--compare REV] [--first-only]

The first frame is timed from the start of the navigation to the frame read back, the best,
the median and the worst of --runs loads, each page in turn so that a change of the
machine's load falls on all of them.

A slider move is timed inside the page, from the input event to the frame read back (a
readPixels that waits for the GPU), and split into the colours (the page's script), the rest
of the script (table, controls, fragment), the draw call as the script sees it (three.js
queuing the uploads and the draws) and the wait for the GPU process to finish them. Redraws
with nothing recoloured, at a new pose (a wheel step) and at the same pose, and a bare
readback give the floor.

--compare REV runs the same measurements, in the same run, on the same inputs with the page
as git revision REV writes it: REV's ombrelo-render is built once (the bench preset, in
build/compare-SHA) and writes its page, so that its data and its script are REV's own.

The verdict tab (view 4) is measured on a second page of the same run, written by
ombrelo-render --html with --annotations: one in 20 of the hypotheses moved by up to 10 scene
units, and as many again that nothing reaches. Its cand_thres moves are timed beside view 3's
on the page without them; the verdict's part of the script (its counts, curve point, numbers
and missed table) is given apart.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.options import Options
from selenium.webdriver.chrome.service import Service

MOVES = """
    const s = document.getElementById(arguments[0]), out = [];
    const hi = Number(s.max);
    // cand_thres over the top fifth of the scores: up to some thousands of figures of 4k
    // triangles each, as a user would look at them.
    const lo = arguments[0] === 'cand-slider' ? hi - 0.2 * (hi - Number(s.min)) : Number(s.min);
    for (let i = 0; i < arguments[1]; ++i) {
      const t = performance.now();
      s.value = String(lo + (hi - lo) * (i + 0.5) / arguments[1]);
      s.dispatchEvent(new Event('input', {bubbles: true}));
      ombrelo.finish();
      const all = performance.now() - t, s2 = ombrelo.timing;
      // The figures drawn, as the cost line states them.
      const cost = /draws (?:the best )?(\d+)/.exec(document.getElementById('cost').textContent);
      out.push([all, s2.colours, s2.table, s2.draw,
                all - s2.colours - s2.table - s2.draw, s2.verdict || 0, cost ? +cost[1] : 0]);
    }
    return out;"""

REDRAWS = """
    // A new pose (a wheel step, in and out in turn), the same pose (a button let go, which
    // redraws and changes nothing), and a readback with nothing drawn.
    const c = document.getElementById('view'), out = [[], [], []];
    for (let i = 0; i < arguments[0]; ++i) {
      let t = performance.now();
      c.dispatchEvent(new WheelEvent('wheel', {deltaY: i % 2 ? 100 : -100, cancelable: true}));
      ombrelo.finish();
      out[0].push(performance.now() - t);
      t = performance.now();
      c.dispatchEvent(new PointerEvent('pointerup', {button: 0, buttons: 0}));
      ombrelo.finish();
      out[1].push(performance.now() - t);
      t = performance.now();
      ombrelo.finish();
      out[2].push(performance.now() - t);
    }
    return out;"""


# A three.js page that shows a GLB as a viewer of glTF files would: GLTFLoader reads it from
# the same folder (the browser is allowed files beside the page), one frame of it is drawn,
# lit as the page lights its faces, at the page's size.
GLB_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head><body>
<canvas id="view" width="640" height="480"></canvas>
<script>%(three)s</script>
<script>%(loader)s</script>
<script>
window.glb = { ready: false, error: null };
const canvas = document.getElementById("view");
const renderer = new THREE.WebGLRenderer({ canvas, antialias: false });
renderer.setPixelRatio(1);
renderer.setSize(640, 480, false);
renderer.setClearColor(0xe6e6ff, 1);
new THREE.GLTFLoader().load("%(glb)s", (gltf) => {
  const world = new THREE.Scene();
  world.add(new THREE.AmbientLight(0xffffff, 0.25));
  const light = new THREE.DirectionalLight(0xffffff, 0.85);
  light.position.set(0, 0, 1);
  world.add(light);
  world.add(gltf.scene);
  const box = new THREE.Box3().setFromObject(gltf.scene), size = box.getSize(new THREE.Vector3());
  const camera = new THREE.PerspectiveCamera(51.3, 640 / 480, 1, 1e7);
  camera.position.copy(box.getCenter(new THREE.Vector3()));
  camera.position.z += 1.5 * Math.max(size.x, size.y, size.z);
  renderer.render(world, camera);
  window.glb.ready = true;
}, undefined, (e) => { window.glb.error = String(e); });
window.glb.finish = () => {
  const gl = renderer.getContext(), px = new Uint8Array(4);
  gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
};
</script></body></html>
"""


def browser(profile):
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
              "--disable-background-networking", "--user-data-dir=" + profile,
              "--window-size=1400,1200", "--allow-file-access-from-files"]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


def browser_pss_mib(profile):
    """The proportional set size of every process of the browser on that profile, MiB."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if profile.encode() not in f.read():
                    continue
            with open("/proc/%s/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            continue
    return total / 1024


def render_at(rev, here):
    """ombrelo-render as git revision rev builds it (the bench preset), built once into
    build/compare-SHA from the revision's own tree."""
    sha = subprocess.run(["git", "rev-parse", "--verify", rev + "^{commit}"], cwd=here,
                         check=True, stdout=subprocess.PIPE).stdout.decode().strip()
    tree = os.path.join(here, "..", "build", "compare-" + sha[:12])
    binary = os.path.join(tree, "build", "bench", "ombrelo-render")
    if not os.path.exists(binary):
        os.makedirs(tree, exist_ok=True)
        archive = subprocess.Popen(["git", "archive", sha], cwd=os.path.join(here, ".."),
                                   stdout=subprocess.PIPE)
        subprocess.run(["tar", "-x", "-C", tree], stdin=archive.stdout, check=True)
        if archive.wait():
            sys.exit("git archive %s failed" % rev)
        subprocess.run(["cmake", "--preset", "bench"], cwd=tree, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "build/bench", "--target", "ombrelo-render"],
                       cwd=tree, check=True, stdout=subprocess.DEVNULL)
    return binary


def load_average():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


# Where a first frame's time went: the end of the document's parse, and the page's own marks
# (three.js run, data inflated, set up, first draw and its script's end), in seconds from
# the start of the navigation.
STAGES = """
    const out = {"document parsed": performance.getEntriesByType("navigation")[0].domInteractive};
    for (const m of performance.getEntriesByType("mark"))
      if (m.name.startsWith("ombrelo: ")) out[m.name.slice(9)] = m.startTime;
    for (const k in out) out[k] /= 1000;
    return out;"""


def first_frame(page, ready, finish, fragment=""):
    """Seconds from the start of the navigation to the first frame read back, in a browser
    of its own, and the stages' times (STAGES)."""
    profile = tempfile.mkdtemp(prefix="ombrelo-chromium-")
    driver = browser(profile)
    try:
        driver.get("file://" + page + fragment)
        while not driver.execute_script("return !!(%s)" % ready):
            time.sleep(0.005)
        error = driver.execute_script("return window.ombrelo ? ombrelo.error : glb.error")
        if error:
            sys.exit("the page failed: " + error)
        seconds = driver.execute_script("%s; return performance.now()" % finish) / 1000
        return seconds, driver.execute_script(STAGES)
    finally:
        driver.quit()
        subprocess.run(["rm", "-rf", profile])


def measure(page, moves):
    """Figures for one page, in a browser of its own: a list of (label, text) lines."""
    median = lambda rows, k: statistics.median(r[k] for r in rows)
    lines = []
    profile = tempfile.mkdtemp(prefix="ombrelo-chromium-")
    driver = browser(profile)
    driver.set_script_timeout(600)
    try:
        driver.get("file://" + page)
        while not driver.execute_script("return window.ombrelo && (ombrelo.ready || "
                                        "ombrelo.error)"):
            time.sleep(0.02)
        error = driver.execute_script("return ombrelo.error")
        if error:
            sys.exit("the page failed: " + error)
        views = [(2, "min-slider"), (2, "max-slider"), (3, "cand-slider")]
        if driver.execute_script("return !!ombrelo.verdict()"):
            views = [(3, "cand-slider"), (4, "cand-slider")]
        for view, slider in views:
            driver.execute_script("location.hash = '#view=%d'" % view)
            driver.execute_script("ombrelo.finish()")
            t = driver.execute_script(MOVES, slider, moves)
            lines.append(("view %d %s, median" % (view, slider), "%.1f ms" % median(t, 0)))
            lines.append(("  colours / table / draw call / wait",
                          "%.1f / %.1f / %.1f / %.1f" % tuple(median(t, k) for k in (1, 2, 3, 4))))
            if view == 4:
                lines.append(("  of the colours, the verdict's", "%.1f ms" % median(t, 5)))
            if view >= 3:
                lines.append(("  figures drawn, median", "%d" % median(t, 6)))
            lines.append(("  worst", "%.1f ms" % max(r[0] for r in t)))
            if view == 2 and slider == "max-slider":
                pose, same, readback = driver.execute_script(REDRAWS, moves)
                lines.append(("view 2 redraw, a new pose", "%.1f ms" % statistics.median(pose)))
                lines.append(("view 2 redraw, the same pose", "%.1f ms" % statistics.median(same)))
                lines.append(("bare readback", "%.1f ms" % statistics.median(readback)))
        heap = driver.execute_script("return performance.memory ? "
                                     "performance.memory.usedJSHeapSize : 0")
        lines.append(("browser memory, PSS", "%.0f MiB" % browser_pss_mib(profile)))
        lines.append(("JS heap", "%.0f MiB" % (heap / 2**20)))
    finally:
        driver.quit()
        subprocess.run(["rm", "-rf", profile])
    return lines


def verdict_page(render, folder, inputs, thresholds):
    """The page of the same run with annotations, as ombrelo-render --html writes it."""
    import numpy as np

    with open(inputs[2]) as f:
        hypotheses = np.loadtxt(f, skiprows=1, dtype=np.float32, ndmin=2)
    rng = np.random.default_rng(25)
    near = hypotheses[::20, :4].copy()
    near[:, :3] += rng.uniform(-10, 10, near[:, :3].shape).astype(np.float32)
    far = near.copy()
    far[:, 0] += 1e7
    annotations = np.concatenate([near, far])
    truth = os.path.join(folder, "truth.txt")
    with open(truth, "w") as f:
        f.write("%d\n" % len(annotations))
        f.writelines("%r %r %r %r 0\n" % tuple(float(v) for v in a) for a in annotations)
    page = os.path.join(folder, "verdict.html")
    subprocess.run([render, "--no-png", "--html", page, "--annotations", truth] + inputs +
                   thresholds, check=True, stdout=subprocess.DEVNULL)
    print("verdict page: %d annotations, %.1f MB" % (len(annotations),
                                                     os.path.getsize(page) / 1e6))
    return page


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--vertices", type=int, default=1000000)
    parser.add_argument("--human", type=int, default=2000)
    parser.add_argument("--hypotheses", type=int, default=100000)
    parser.add_argument("--moves", type=int, default=10)
    parser.add_argument("--runs", type=int, default=3, help="loads of each page's first frame")
    parser.add_argument("--compare", metavar="REV",
                        help="also measure the page this git revision writes")
    parser.add_argument("--first-only", action="store_true",
                        help="the first frames alone, without the slider moves")
    args = parser.parse_args()
    render = os.path.join(args.build, "ombrelo-render")
    generate = os.path.join(args.build, "bench", "ombrelo_html_workload")
    with tempfile.TemporaryDirectory(prefix="ombrelo-html-bench-") as folder:
        subprocess.run([generate, folder, str(args.vertices), str(args.human),
                        str(args.hypotheses)], check=True)
        page = os.path.join(folder, "page.html")
        inputs = [os.path.join(folder, n) for n in ("room.ply", "human.ply", "responses.txt")]
        thresholds = ["0.2", "-1", "0.8"]
        start = time.perf_counter()
        subprocess.run([render, "--no-png", "--html", page] + inputs + thresholds, check=True,
                       stdout=subprocess.DEVNULL)
        page_seconds = time.perf_counter() - start
        start = time.perf_counter()
        subprocess.run([render, "--no-png", "--export", folder] + inputs + thresholds,
                       check=True, stdout=subprocess.DEVNULL)
        export_seconds = time.perf_counter() - start
        page_size = os.path.getsize(page)
        ply_size = os.path.getsize(os.path.join(folder, "view2.ply"))
        print("page %.1f MB, view2.ply %.1f MB: page / view2.ply = %.2f"
              % (page_size / 1e6, ply_size / 1e6, page_size / ply_size))
        print("ombrelo-render --html %.2f s, --export (6 files) %.2f s"
              % (page_seconds, export_seconds))
        pages = [("this tree", page)]
        pages.append(("this tree, verdict", verdict_page(render, folder, inputs, thresholds)))
        if args.compare:
            old = os.path.join(folder, "old.html")
            subprocess.run([render_at(args.compare, here), "--no-png", "--html", old] + inputs +
                           thresholds, check=True, stdout=subprocess.DEVNULL)
            print("%s's page %.1f MB" % (args.compare, os.path.getsize(old) / 1e6))
            pages.append((args.compare, old))
        three = "/usr/share/javascript/three/"
        with open(three + "three.min.js") as f, \
                open(three + "examples/js/loaders/GLTFLoader.js") as g:
            glb_page = GLB_PAGE % {"three": f.read(), "loader": g.read(), "glb": "view2.glb"}
        glb = os.path.join(folder, "glb.html")
        with open(glb, "w") as f:
            f.write(glb_page)
        page_ready = "window.ombrelo && (ombrelo.ready || ombrelo.error)"
        kinds = [(name, p, page_ready, "ombrelo.finish()", "") for name, p in pages]
        # The page opened on view 2, the heat map: the picture view2.glb holds.
        kinds.insert(1, ("this tree, #view=2", page, page_ready, "ombrelo.finish()", "#view=2"))
        kinds.append(("view2.glb", glb, "window.glb && (glb.ready || glb.error)", "glb.finish()",
                      ""))
        firsts = {name: [] for name, *_ in kinds}
        stages = {name: [] for name, *_ in kinds}
        loads = [load_average()]
        for _ in range(args.runs):
            for name, p, ready, finish, fragment in kinds:
                seconds, marks = first_frame(p, ready, finish, fragment)
                firsts[name].append(seconds)
                stages[name].append(dict(marks, **{"frame read back": seconds}))
        loads.append(load_average())
        print("first frames, load average %s at the start, %s at the end" % tuple(loads))
        for name, *_ in kinds:
            t = sorted(firsts[name])
            print("first frame, %-20s %.2f s (best) / %.2f s (median) / %.2f s (worst) of %d"
                  % (name, t[0], statistics.median(t), t[-1], len(t)))
        print("where the time went, median seconds from the navigation's start:")
        for name, *_ in kinds:
            keys = sorted({k for m in stages[name] for k in m},
                          key=lambda k: statistics.median(m.get(k, 0) for m in stages[name]))
            print("  %-20s %s" % (name, ", ".join(
                "%s %.3f" % (k, statistics.median(m[k] for m in stages[name] if k in m))
                for k in keys)))
        if args.first_only:
            return
        print("slider moves, load average %s at the start" % load_average())
        columns = [measure(p, args.moves) for _, p in pages]
        # The labels of every column in the order they first come; "-" where a page has none
        # (the verdict page measures views 3 and 4 only). A label that comes twice in a
        # column (the breakdown under each slider) is told apart by the line before it.
        keyed, labels = [], []
        for c in columns:
            head, out = "", {}
            for label, text in c:
                head = head if label.startswith(" ") else label
                key = head + "/" + label if label.startswith(" ") else label
                out[key] = (label, text)
                if key not in labels:
                    labels.append(key)
            keyed.append(out)
        width = max(len(label) for c in columns for label, _ in c)
        print("%-*s  %s" % (width, "", "  ".join("%-34s" % name for name, _ in pages)))
        for key in labels:
            label = next(c[key][0] for c in keyed if key in c)
            print("%-*s  %s" % (width, label, "  ".join(
                "%-34s" % (c[key][1] if key in c else "-") for c in keyed)))


if __name__ == "__main__":
    main()
