"""The build and its tests read nothing outside the checkout and the build
folder: a clone alone builds and passes its tests, whatever lies beside it.
Scans the paths the build hands to the compiler (definitions such as a data
file's location) and to the tests' commands for any that leads into a
sibling of the checkout. The build folders given (this build and the
dependency build it links, which -DVEX_DEPS_DIR may put anywhere) are
products, not data, and may lie anywhere. Run as:
clone_only_paths.py <source dir> <build dir> [<other build dir> ...]."""
import os
import re
import sys

source, build, *products = (os.path.realpath(p) for p in sys.argv[1:])
outside = os.path.dirname(source) + os.sep
inside = tuple(p + os.sep for p in (source, build, *products))
scanned = ("CTestTestfile.cmake", "flags.make", "build.ninja")
path = re.compile(r"/[^\s\"';:,)]+")
found = []
files = 0
for folder, _, names in os.walk(build):
    for name in names:
        if name not in scanned:
            continue
        files += 1
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                for match in path.findall(line):
                    p = os.path.normpath(match) + os.sep
                    if p.startswith(outside) and not p.startswith(inside):
                        found.append(f"{os.path.join(folder, name)}:{number}: {match}")
if files == 0:
    sys.exit(f"no build files under {build}")
for line in found:
    print(line)
print(f"{files} build files scanned, {len(found)} paths outside {source}")
sys.exit(1 if found else 0)
