"""The build and its tests read nothing outside the checkout: a clone alone
builds and passes its tests, whatever lies beside it or elsewhere on the
machine. Scans the paths the build hands to the compiler (definitions such
as a data file's location, include folders) and to the tests' commands, and
flags every absolute path that leads anywhere but into
- the checkout;
- the build folders given: this build, wherever it lies (beside the
  checkout, inside it or elsewhere), and the dependency build it links,
  which -DVEX_DEPS_DIR may put anywhere; they are products, not data;
- the system's own folders (/usr, /bin, /sbin, /lib, /lib64, /dev), where
  the installed packages are;
- the programs given after "--" (the compilers, CMake, the Python
  interpreter the build found, which may live in a user's folder), each as
  that one file only.
Run as:
clone_only_paths.py <source dir> <build dir> [<other build dir> ...] [-- <program> ...]"""
import os
import re
import sys

SYSTEM = ("/usr", "/bin", "/sbin", "/lib", "/lib64", "/dev")
SCANNED = ("CTestTestfile.cmake", "flags.make", "build.ninja")
# An absolute path starts a word: at the line's start, after a blank, a
# quote, a backslash (flags.make escapes the quotes of a definition), one
# of = ( , ; : (a definition's value, a list) or an -I/-L option. A "/"
# inside a word ("tests/data") is part of a relative path. A path ends at a
# blank, a quote, a backslash or a list separator.
PATH = re.compile(r"""(?:(?<=^)|(?<=[\s"'\\=(,;:])|(?<=-I)|(?<=-L))/[^\s"'\\;:,()]+""")


def forms(path):
    """The path as written and with its links resolved, both normalised."""
    return {os.path.normpath(path), os.path.realpath(path)}


def main(argv):
    args, programs = (argv[:argv.index("--")], argv[argv.index("--") + 1:]) if "--" in argv else (argv, [])
    if len(args) < 2:
        sys.exit(__doc__)
    source, build, *products = args
    folders = tuple(f.rstrip(os.sep) + os.sep for p in (source, build, *products) + SYSTEM for f in forms(p))
    files = {f for p in programs for f in forms(p)}

    def allowed(path):
        return any(p in files or (p + os.sep).startswith(folders) for p in forms(path))

    found = []
    scanned = 0
    for folder, _, names in os.walk(build):
        for name in names:
            if name not in SCANNED:
                continue
            scanned += 1
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    for match in PATH.findall(line):
                        if not allowed(match):
                            found.append(f"{os.path.join(folder, name)}:{number}: {match}")
    if scanned == 0:
        sys.exit(f"no build files under {build}")
    for line in found:
        print(line)
    print(f"{scanned} build files scanned, {len(found)} paths outside {source}, the build folders and the system's")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
