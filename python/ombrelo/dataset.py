"""The report over a dataset on a Dask cluster: each scene a task, the tables and the index
written here from the results in the manifest's order, so that the bytes are those of a run on
one machine.

    python3 -m ombrelo.dataset MANIFEST min_thres max_thres cand_thres -o DIR --dask ADDRESS

is what ``ombrelo-report ... --dask ADDRESS`` runs.
"""

import argparse
import sys
import time

from . import _ombrelo


def _run_scene(job):
    # Imported on the worker: the task carries only the job's bytes.
    from ombrelo import _ombrelo as tool
    return tool._report_scene(job)


def _clock(seconds):
    s = int(seconds + 0.5)
    return "%d:%02d:%02d" % (s // 3600, s // 60 % 60, s % 60) if s >= 3600 else \
        "%d:%02d" % (s // 60, s % 60)


def _progress(done, total, start):
    elapsed = time.monotonic() - start
    line = "\r%d of %d scenes done, %s elapsed" % (done, total, _clock(elapsed))
    if 0 < done < total:
        line += ", about %s left" % _clock(elapsed / done * (total - done))
    sys.stdout.write(line + "\x1b[K")
    sys.stdout.flush()


def report_on(client, manifest, min_thres, max_thres, cand_thres, out, console=False):
    """ombrelo.report with a dask.distributed Client: one task per scene."""
    from distributed import as_completed

    plan = _ombrelo._report_plan(manifest, min_thres, max_thres, cand_thres, out)
    jobs = [job for _, job in plan]
    futures = client.map(_run_scene, jobs, pure=False)
    where = {f.key: i for i, f in enumerate(futures)}
    results = [None] * len(jobs)
    show = console and sys.stdout.isatty()
    start = time.monotonic()
    for done, future in enumerate(as_completed(futures), 1):
        results[where[future.key]] = future.result()
        if show:
            _progress(done, len(jobs), start)
    if show:
        sys.stdout.write("\n")
    return _ombrelo._report_finish(jobs, results, out, console)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="ombrelo-report")
    parser.add_argument("manifest")
    parser.add_argument("thresholds", nargs=3)
    parser.add_argument("-o", dest="out", required=True)
    parser.add_argument("--dask", required=True, metavar="ADDRESS")
    # Thresholds stay texts, read as the command line reads them; "-1" is not an option.
    args = parser.parse_args(argv)
    from distributed import Client

    try:
        with Client(args.dask) as client:
            failed = report_on(client, args.manifest, *args.thresholds, args.out, console=True)
    except (ValueError, OSError) as e:
        print("ombrelo-report: %s" % (e.strerror if isinstance(e, OSError) and e.strerror
                                       else e), file=sys.stderr)
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
