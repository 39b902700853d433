#!/usr/bin/env python3
"""Fails when a file under src/ includes a header from a layer above its own.

The layers, lowest first, are the ZV_SUBSYSTEMS list of the root
CMakeLists.txt (the one place the order is written). A folder may include
from itself and from any folder listed before it; a nested folder
(helper/schema) is its own layer. src/main.cc stands above every layer.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def layer_order():
    text = open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8").read()
    match = re.search(r"set\(ZV_SUBSYSTEMS(.*?)\)", text, re.S)
    if not match:
        sys.exit("check-layers: no ZV_SUBSYSTEMS list in CMakeLists.txt")
    body = re.sub(r"#[^\n]*", "", match.group(1))
    return body.split()


def layer_of(path, order):
    """Index of the longest layer folder that holds `path`, or None."""
    best = None
    for index, folder in enumerate(order):
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(order[best]):
                best = index
    return best


def main():
    order = layer_order()
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    problems = []
    src = os.path.join(ROOT, "src")
    for directory, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.join(directory, name)
            rel = os.path.relpath(path, src)
            own = layer_of(rel, order)
            if own is None:
                continue
            with open(path, encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    m = include.match(line)
                    if not m:
                        continue
                    target = layer_of(m.group(1), order)
                    if target is not None and target > own:
                        problems.append(
                            f"src/{rel}:{number}: includes {m.group(1)} from layer "
                            f"{order[target]}, above its own layer {order[own]}")
    for p in problems:
        print(p)
    print(f"check-layers: {len(problems)} wrong-way include(s); order: {' < '.join(order)}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
