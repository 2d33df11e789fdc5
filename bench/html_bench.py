#!/usr/bin/python3
"""The page (ombrelo-render --html) on the scan-scale workload: a room of about a million
vertices, a 2k-vertex human and 100k hypotheses. Prints the page's size against view2.ply of
the same run, the time to the first frame and per slider move in headless Chromium with
software WebGL, and the browser's memory.

    /usr/bin/python3 bench/html_bench.py [--build build/bench] [--vertices 1000000]
        [--hypotheses 100000] [--moves 10] [--compare REV]

A slider move is timed inside the page, from the input event to the frame read back (a
readPixels that waits for the GPU), and split into the colours (the page's script), the rest
of the script (table, controls, fragment), the draw call as the script sees it (three.js
queuing the uploads and the draws) and the wait for the GPU process to finish them. Redraws
with nothing recoloured, at a new pose (a wheel step) and at the same pose, and a bare
readback give the floor.

--compare REV runs the same measurements, in the same run, on the same data with the page's
script as it was at git revision REV (the page's data format must not have changed since),
and prints both side by side.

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


def browser(profile):
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for a in ["--headless=new", "--enable-unsafe-swiftshader", "--use-angle=swiftshader",
              "--disable-background-networking", "--user-data-dir=" + profile,
              "--window-size=1400,1200"]:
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


def with_script(page, script, out):
    """The page with its own script (the last script element) replaced."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    at = text.index(">", text.rindex("<script")) + 1
    end = text.rindex("</script>")
    with open(out, "w", encoding="utf-8") as f:
        f.write(text[:at] + script + text[end:])


def script_at(rev, here):
    """The page's script at git revision rev: its parts joined in the order script_parts.txt
    lists them, or page.js in the revisions from before it was cut into parts."""
    show = lambda name: subprocess.run(["git", "show", rev + ":src/io/html/" + name], cwd=here,
                                       check=True, stdout=subprocess.PIPE).stdout.decode("utf-8")
    listed = subprocess.run(["git", "cat-file", "-e", rev + ":src/io/html/script_parts.txt"],
                            cwd=here, stderr=subprocess.DEVNULL).returncode == 0
    if not listed:
        return show("page.js")
    return "".join(show(name) for name in show("script_parts.txt").split())


def measure(page, moves):
    """Figures for one page, in a browser of its own: a list of (label, text) lines."""
    median = lambda rows, k: statistics.median(r[k] for r in rows)
    lines = []
    profile = tempfile.mkdtemp(prefix="ombrelo-chromium-")
    driver = browser(profile)
    driver.set_script_timeout(600)
    try:
        start = time.perf_counter()
        driver.get("file://" + page)
        while not driver.execute_script("return window.ombrelo && (ombrelo.ready || "
                                        "ombrelo.error)"):
            time.sleep(0.02)
        error = driver.execute_script("return ombrelo.error")
        if error:
            sys.exit("the page failed: " + error)
        driver.execute_script("ombrelo.finish()")
        wall = time.perf_counter() - start
        in_page = driver.execute_script("return performance.now()") / 1000
        lines.append(("first frame", "%.2f s (%.2f s from driver.get)" % (in_page, wall)))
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
    parser.add_argument("--compare", metavar="REV",
                        help="also measure the page's script as it was at this git revision")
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
            with_script(page, script_at(args.compare, here), old)
            pages.append((args.compare, old))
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
