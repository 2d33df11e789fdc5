#!/usr/bin/env python3
"""Fails, naming the file and the include, when a room of src/ or python/ includes a room on a
higher storey (README, "Where things live"). Storeys, from the ground up: parallel.h,
memory_budget and image_lists; bytes/; io/; draw/; the modules in src/; run; outputs/; the
programs and the binding."""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WINGS = {"bytes": 1, "io": 2, "draw": 3, "": 4, "outputs": 6, "report": 7}
ROOMS = {"parallel": 0, "memory_budget": 0, "image_lists": 0, "program": 4, "run": 5, "render_command": 7,
         "render_main": 8, "report_main": 8, "main": 8}
BINDING = 8


def storey(path):
    """The storey of a file under src/ (a path relative to src/), or None for another tree."""
    folder, name = os.path.split(path)
    stem = os.path.splitext(name)[0]
    if folder == "" and stem in ROOMS:
        return ROOMS[stem]
    return WINGS.get(folder)


def main():
    faults = []
    for top in ("src", "python"):
        for folder, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, os.path.join(ROOT, "src"))
                mine = BINDING if top == "python" else storey(relative)
                with open(path) as f:
                    for included in re.findall(r'#include "([^"]+)"', f.read()):
                        theirs = storey(included)
                        if mine is not None and theirs is not None and theirs > mine:
                            faults.append("%s includes %s, a storey above it" %
                                          (os.path.relpath(path, ROOT), included))
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("check-includes: no include runs up")
    return 0


if __name__ == "__main__":
    sys.exit(main())
