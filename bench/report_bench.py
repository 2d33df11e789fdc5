#!/usr/bin/python3
"""ombrelo-report against the runs it replaces, side by side in one run: a dataset of scenes
of about 100k vertices with 20k hypotheses each, reported once with ombrelo-report (every core,
memory permitting) and once as one `ombrelo-render --html` run per scene, one after another,
and with as many runs side by side as there are cores (GNU parallel when it is installed, else
the same through a process pool). Then an index of many small scenes in headless Chromium:
its size without the scene pages, the time until it has drawn, and a slider move.

    /usr/bin/python3 bench/report_bench.py [--build build/release] [--scenes 200]
        [--vertices 100000] [--hypotheses 20000] [--index-scenes 1000] [--rounds 3]

The report and the renders side by side alternate, round after round, so that both meet the
same load; each line gives the rounds' wall times and their CPU times (user + system).

The scenes cycle through 8 distinct meshes and response files, so that the dataset stays a
few tens of megabytes on disk; every scene is still read, sorted and written on its own.
"""

import argparse
import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DISTINCT = 8


def write_floor_ply(path, vertices, rng):
    """A bumpy floor of about `vertices` vertices, in binary PLY."""
    side = int(round(vertices ** 0.5))
    step = 6000.0 / side
    x, z = np.meshgrid(np.arange(side) * step, np.arange(side) * step)
    y = -50 * np.sin(x / 700.0) * np.cos(z / 500.0) + rng.normal(0, 2, x.shape)
    xyz = np.stack([x, y, z], axis=-1).reshape(-1, 3).astype("<f4")
    i = np.arange(side - 1)
    a = (i[None, :] + side * i[:, None]).ravel()
    tri = np.concatenate([np.stack([a, a + 1, a + side + 1], 1), np.stack([a, a + side + 1, a + side], 1)])
    faces = np.zeros(len(tri), dtype=[("n", "u1"), ("i", "<i4", 3)])
    faces["n"], faces["i"] = 3, tri
    with open(path, "wb") as f:
        f.write(("ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\n"
                 "property float y\nproperty float z\nelement face %d\n"
                 "property list uchar int vertex_indices\nend_header\n"
                 % (len(xyz), len(faces))).encode())
        f.write(xyz.tobytes())
        f.write(faces.tobytes())


def write_responses(path, count, rng):
    xyz = np.stack([rng.uniform(0, 6000, count), rng.normal(-855, 30, count),
                    rng.uniform(0, 6000, count)], 1)
    angle, score = rng.uniform(0, 6.3, count), rng.uniform(0, 1, count)
    with open(path, "w") as f:
        f.write("%d\n" % count)
        for (x, y, z), a, s in zip(xyz, angle, score):
            f.write("%.1f %.1f %.1f %.4f %.4f\n" % (x, y, z, a, s))
    return xyz, angle


def write_dataset(folder, scenes, vertices, hypotheses):
    rng = np.random.default_rng(2027)
    shutil.copy(os.path.join(ROOT, "examples", "person.off"), os.path.join(folder, "person.off"))
    for k in range(DISTINCT):
        write_floor_ply(os.path.join(folder, "scene%d.ply" % k), vertices, rng)
        xyz, angle = write_responses(os.path.join(folder, "resp%d.txt" % k), hypotheses, rng)
        with open(os.path.join(folder, "truth%d.csv" % k), "w") as f:
            f.write("x,y,z,angle\n")
            for j in rng.choice(hypotheses, 40, replace=False):
                f.write("%.1f,%.1f,%.1f,%.4f\n" % (*xyz[j], angle[j]))
    with open(os.path.join(folder, "manifest.csv"), "w") as f:
        f.write("name,scene,human,response,annotations\n")
        for i in range(scenes):
            k = i % DISTINCT
            f.write("s%04d,scene%d.ply,person.off,resp%d.txt,truth%d.csv\n" % (i, k, k, k))


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def timed(command, cwd):
    # What an earlier run left to write back must not be waited for by this run's flushes.
    os.sync()
    start = time.monotonic()
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def timed_cpu(run):
    """run()'s wall time (it returns it) and the CPU time its children took."""
    cpu = children_cpu()
    wall = run()
    return wall, children_cpu() - cpu


def render_command(render, i, folder):
    k = i % DISTINCT
    return [render, "--html", "pages/s%04d.html" % i, "scene%d.ply" % k, "person.off",
            "resp%d.txt" % k, "0.2", "-1", "0.7"]


def side_by_side(render, scenes, folder):
    """The renders as many at once as there are cores: GNU parallel, or a process pool."""
    os.sync()
    start = time.monotonic()
    if shutil.which("parallel"):
        lines = "\n".join(" ".join(render_command(render, i, folder)) for i in range(scenes))
        subprocess.run(["parallel", "--will-cite", "-j", str(os.cpu_count())], input=lines.encode(),
                       cwd=folder, check=True, stdout=subprocess.DEVNULL)
        how = "GNU parallel"
    else:
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
            list(pool.map(lambda i: subprocess.run(render_command(render, i, folder), cwd=folder,
                                                   check=True, stdout=subprocess.DEVNULL),
                          range(scenes)))
        how = "a pool of %d processes" % os.cpu_count()
    return time.monotonic() - start, how


def index_in_chromium(path):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service

    options = Options()
    options.binary_location = "/usr/bin/chromium"
    profile = tempfile.mkdtemp(prefix="ombrelo-bench-")
    for a in ["--headless=new", "--user-data-dir=" + profile, "--window-size=1400,1000"]:
        options.add_argument(a)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        start = time.monotonic()
        driver.get("file://" + os.path.abspath(path))
        while not driver.execute_script("return window.ombreloReport && ombreloReport.ready"):
            time.sleep(0.01)
        opened = time.monotonic() - start
        loaded = driver.execute_script(
            "return performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd")
        moves = driver.execute_script("""
            const s = document.getElementById('cand-thres'), out = [];
            for (let i = 1; i <= 10; ++i) {
              s.value = String(Math.round(Number(s.max) * i / 11));
              const t = performance.now();
              s.dispatchEvent(new Event('input'));
              await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));
              out.push(performance.now() - t);
            }
            return out;""")
    finally:
        driver.quit()
        shutil.rmtree(profile, True)
    return opened, loaded / 1000, sorted(moves)[len(moves) // 2], max(moves)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--scenes", type=int, default=200)
    parser.add_argument("--vertices", type=int, default=100000)
    parser.add_argument("--hypotheses", type=int, default=20000)
    parser.add_argument("--index-scenes", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    report = os.path.join(args.build, "ombrelo-report")
    render = os.path.join(args.build, "ombrelo-render")
    folder = tempfile.mkdtemp(prefix="ombrelo-report-bench-")
    try:
        write_dataset(folder, args.scenes, args.vertices, args.hypotheses)
        os.makedirs(os.path.join(folder, "pages"))
        # Once each untimed, so that every run finds the files in the page cache.
        timed([report, "manifest.csv", "0.2", "-1", "0.7", "-o", "warm"], folder)
        reports, parallels, loads = [], [], []
        for r in range(args.rounds):
            loads.append(os.getloadavg()[0])
            out = "out%d" % r
            reports.append(timed_cpu(
                lambda: timed([report, "manifest.csv", "0.2", "-1", "0.7", "-o", out], folder)))
            how = []
            parallels.append(timed_cpu(
                lambda: how.append(side_by_side(render, args.scenes, folder)) or how[0][0]))
            how = how[0][1]
        t_one = 0.0
        for i in range(args.scenes):
            os.sync()
            start = time.monotonic()
            subprocess.run(render_command(render, i, folder), cwd=folder, check=True,
                           stdout=subprocess.DEVNULL)
            t_one += time.monotonic() - start
        t_again = timed([report, "manifest.csv", "0.2", "-1", "0.7", "-o", "out0"], folder)

        def walls(pairs):
            return " ".join("%.2f" % w for w, _ in pairs) + " s wall, CPU " + \
                " ".join("%.1f" % c for _, c in pairs) + " s"
        print("%d scenes of %d vertices, %d hypotheses each, %d cores, %d rounds" %
              (args.scenes, args.vertices, args.hypotheses, os.cpu_count(), args.rounds))
        print("  load average at each round's start: " + " ".join("%.1f" % l for l in loads))
        print("  ombrelo-report:                    " + walls(reports))
        print("  ombrelo-render --html, %s: %s" % (how, walls(parallels)))
        print("    report / these, round by round: wall " +
              " ".join("%.2f" % (a[0] / b[0]) for a, b in zip(reports, parallels)) + ", CPU " +
              " ".join("%.2f" % (a[1] / b[1]) for a, b in zip(reports, parallels)) +
              " (below 1 wanted)")
        print("    CPU a scene, round by round: report " +
              " ".join("%.0f" % (1000 * c / args.scenes) for _, c in reports) + " ms, renders " +
              " ".join("%.0f" % (1000 * c / args.scenes) for _, c in parallels) + " ms")
        t_report = sorted(w for w, _ in reports)[len(reports) // 2]
        print("  ombrelo-render --html, one by one: %8.2f s  (median report / these: %.3f; "
              "1.5 allowed)" % (t_one, t_report / t_one))
        print("  ombrelo-report again, every scene kept: %.2f s" % t_again)

        small = os.path.join(folder, "index")
        os.makedirs(small)
        write_dataset(small, args.index_scenes, 2500, 2000)
        timed([report, "manifest.csv", "0.2", "-1", "0.7", "-o", "out"], small)
        index = os.path.join(small, "out", "index.html")
        outside_pages = sum(os.path.getsize(os.path.join(small, "out", n))
                            for n in ("index.html", "scenes.csv", "metrics.csv"))
        opened, loaded, median, worst = index_in_chromium(index)
        print("%d scenes' index: %.2f MB (%.2f MB with scenes.csv and metrics.csv; 5 allowed)" %
              (args.index_scenes, os.path.getsize(index) / 1e6, outside_pages / 1e6))
        print("  open in headless Chromium: %.2f s to the script's start (%.2f s to "
              "DOMContentLoaded; 2 allowed)" % (opened, loaded))
        print("  slider move: %.1f ms median, %.1f ms slowest of 10 (100 allowed)" % (median, worst))
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    sys.exit(main())
