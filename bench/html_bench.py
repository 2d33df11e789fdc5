#!/usr/bin/python3
"""The page (ombrelo-render --html) on the scan-scale workload: a room of about a million
vertices, a 2k-vertex human and 100k hypotheses. Prints the page's size against view2.ply of
the same run, the time to the first frame and per slider move in headless Chromium with
software WebGL, and the browser's memory.

    /usr/bin/python3 bench/html_bench.py [--build build/bench] [--vertices 1000000]
        [--hypotheses 100000] [--moves 10]

A slider move is timed inside the page, from the input event to the frame read back (a
readPixels that waits for the GPU): the heat map recoloured in the page's script, the colours
uploaded and the frame drawn.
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


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "build", "bench"))
    parser.add_argument("--vertices", type=int, default=1000000)
    parser.add_argument("--human", type=int, default=2000)
    parser.add_argument("--hypotheses", type=int, default=100000)
    parser.add_argument("--moves", type=int, default=10)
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
            print("first frame: %.2f s after navigation (%.2f s from driver.get)"
                  % (in_page, wall))
            for view, slider in ((2, "min-slider"), (2, "max-slider"), (3, "cand-slider")):
                driver.execute_script("location.hash = '#view=%d'" % view)
                times = driver.execute_script("""
                    const s = document.getElementById(arguments[0]), out = [];
                    const hi = Number(s.max);
                    // cand_thres over the top fifth of the scores: up to some thousands of
                    // figures of 4k triangles each, as a user would look at them.
                    const lo = arguments[0] === 'cand-slider' ? hi - 0.2 * (hi - Number(s.min))
                                                              : Number(s.min);
                    for (let i = 0; i < arguments[1]; ++i) {
                      const t = performance.now();
                      s.value = String(lo + (hi - lo) * (i + 0.5) / arguments[1]);
                      s.dispatchEvent(new Event('input', {bubbles: true}));
                      ombrelo.finish();
                      const all = performance.now() - t, s2 = ombrelo.timing;
                      out.push([all, s2.colours, s2.table, s2.draw]);
                    }
                    return out;""", slider, args.moves)
                column = lambda k: statistics.median(t[k] for t in times)
                print("view %d, %s: median %.1f ms (colours %.1f, table %.1f, draw call %.1f), "
                      "worst %.1f ms over %d moves"
                      % (view, slider, column(0), column(1), column(2), column(3),
                         max(t[0] for t in times), len(times)))
            heap = driver.execute_script("return performance.memory ? "
                                         "performance.memory.usedJSHeapSize : 0")
            print("browser memory: %.0f MiB PSS over all its processes, JS heap %.0f MiB"
                  % (browser_pss_mib(profile), heap / 2**20))
        finally:
            driver.quit()
            subprocess.run(["rm", "-rf", profile])


if __name__ == "__main__":
    main()
