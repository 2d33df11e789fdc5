"""examples/dask_batch.py on a 2-worker LocalCluster over three small scenes: what it writes
equals what ombrelo-render writes for each scene."""

import os
import shutil
import subprocess
import sys

import numpy as np

from conftest import EXAMPLES, ROOT, crafted_files, read_csv_rows, read_png, run_render


def test_dask_batch_equals_the_command_line(render_binary, tmp_path):
    scenes = tmp_path / "scenes"
    scenes.mkdir()
    floor, box, response = crafted_files(str(tmp_path))
    shutil.copy(os.path.join(EXAMPLES, "room.off"), scenes / "room.off")
    shutil.copy(os.path.join(EXAMPLES, "response.txt"), scenes / "room.txt")
    shutil.copy(floor, scenes / "floor.off")
    shutil.copy(response, scenes / "floor.txt")
    shutil.copy(floor, scenes / "quiet.off")
    (scenes / "quiet.txt").write_text("1\n2000 -855 2000 0 0.8\n")
    human = os.path.join(EXAMPLES, "person.off")
    thresholds = (0.2, -1.0, 0.5)
    subprocess.run([sys.executable, os.path.join(ROOT, "examples", "dask_batch.py"), str(scenes),
                    human, str(tmp_path / "out"), *map(repr, thresholds), "--workers", "2"],
                   check=True, timeout=300)
    for name in ("room", "floor", "quiet"):
        ours = tmp_path / "out" / name
        theirs = run_render(render_binary, (str(scenes / (name + ".off")), human,
                                            str(scenes / (name + ".txt"))),
                            thresholds, str(tmp_path / "cli" / name))
        for view in (1, 2, 3):
            png = "view%d.png" % view
            assert np.array_equal(read_png(ours / png), read_png(os.path.join(theirs, png)))
            for suffix in (".ply", ".glb"):
                mesh = "view%d%s" % (view, suffix)
                assert (ours / mesh).read_bytes() == open(os.path.join(theirs, mesh), "rb").read()
        a, b = read_csv_rows(ours / "candidates.csv"), read_csv_rows(os.path.join(theirs, "candidates.csv"))
        assert np.array_equal(a.view(np.uint32), b.view(np.uint32)), name
