#!/usr/bin/env python3
"""Checks that the library folders include only what lies below them.

Each folder with a velmar_library(...) line is one library; its DEPS (and theirs) are what it may
include. An include of a library folder that is not among them points upwards or sideways, and
fails the check, as does a dependency cycle or a library that depends on the stand-ins of
platform/sim/ (only programs, tools, tests and benchmarks pick those). A resource script's
"resource.h" holds only the ids of its resources, which the code of every layer names; it counts
as below all of them.

    python3 scripts/check_layers.py        exit 0 when the tree is layered, 1 with the offenders
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LIBRARY = re.compile(r"velmar_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
STAND_INS = "platform_sim"
RESOURCE_IDS = "resource.h"


def libraries():
    """target name -> (folder relative to the root, direct dependencies that are our libraries)."""
    found = {}
    for cmake in ROOT.rglob("CMakeLists.txt"):
        folder = cmake.parent.relative_to(ROOT)
        top = folder.parts[0] if folder.parts else ""
        if top in ("tests", "tools", "bench", "fuzz") or top.startswith("build"):
            continue
        for name, rest in LIBRARY.findall(cmake.read_text()):
            deps = rest.split("DEPS", 1)[1].split() if "DEPS" in rest else []
            found[name] = (folder, deps)
    return {name: (folder, [d for d in deps if d in found]) for name, (folder, deps) in found.items()}


def closure(libs):
    reach = {}

    def visit(name, trail):
        if name in reach:
            return reach[name]
        if name in trail:
            raise SystemExit("dependency cycle: " + " -> ".join(trail + [name]))
        below = set()
        for dep in libs[name][1]:
            below |= {dep} | visit(dep, trail + [name])
        reach[name] = below
        return below

    for name in libs:
        visit(name, [])
    return reach


def main():
    libs = libraries()
    reach = closure(libs)
    by_folder = {folder: name for name, (folder, _) in libs.items()}
    problems = []

    for name, (folder, deps) in sorted(libs.items()):
        if name != STAND_INS and STAND_INS in reach[name]:
            problems.append(f"{folder}: library {name} depends on the stand-ins ({STAND_INS})")

    def owner(path):
        """The library whose folder holds the file: the deepest library folder above it."""
        for parent in [path.parent, *path.parent.parents]:
            if parent in by_folder:
                return by_folder[parent]
        return None

    for name, (folder, _) in libs.items():
        for source in sorted((ROOT / folder).iterdir()):
            if source.suffix not in (".hpp", ".cpp", ".h") or source.name == "main.cpp":
                continue
            for included in INCLUDE.findall(source.read_text(errors="replace")):
                if pathlib.Path(included).name == RESOURCE_IDS:
                    continue
                target = owner(pathlib.Path(included))
                if target is None or target == name or target in reach[name]:
                    continue
                problems.append(f"{source.relative_to(ROOT)}: includes {included} of {target}, "
                                f"which {name} does not depend on")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the layering", file=sys.stderr)
        return 1
    print(f"layering holds: {len(libs)} libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main())
