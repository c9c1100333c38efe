"""The clone-only check (clone_only_paths.py) on build folders of the test's
making: each line of build files below either passes or is flagged, with
the build beside the checkout (cmake -S project -B build) and inside it.
Run as: clone_only_paths_test.py <clone_only_paths.py>"""
import os
import subprocess
import sys
import tempfile

script = sys.argv[1]
failures = []


def check(layout, name, line, flagged):
    """Runs the check on a build whose flags.make holds `line`
    ({source}, {build}, {deps}, {tools} and {root} are filled in)."""
    with tempfile.TemporaryDirectory() as root:
        source = os.path.join(root, "project")
        build = os.path.join(source, "build") if layout == "inside" else os.path.join(root, "build")
        deps = os.path.join(root, "elsewhere", "deps")
        tools = os.path.join(root, "home", ".pyenv", "shims")
        for folder in (source, deps, tools, os.path.join(build, "t")):
            os.makedirs(folder, exist_ok=True)
        python = os.path.join(tools, "python3")
        values = dict(source=source, build=build, deps=deps, tools=tools, root=root)
        with open(os.path.join(build, "t", "flags.make"), "w") as f:
            f.write(line.format(**values) + "\n")
        with open(os.path.join(build, "CTestTestfile.cmake"), "w") as f:
            f.write(f'add_test([=[t]=] "{python}" "{source}/t.py" "{build}/fmus/A.fmu")\n')
        run = subprocess.run([sys.executable, script, source, build, deps, "--", python],
                             capture_output=True, text=True)
        if run.returncode != (1 if flagged else 0):
            failures.append(f"{layout}: {name}: {'not flagged' if run.returncode == 0 else 'flagged'} "
                            f"(exit {run.returncode}):\n{run.stdout}{run.stderr}")


CASES = [
    # name, line of flags.make, flagged
    ("the build's own folder as a definition", r'CXX_DEFINES = -DTEST_BINARY_DIR=\"{build}\"', False),
    ("include folders in the checkout, the build, the dependency build and the system",
     "CXX_INCLUDES = -I{build}/generated -I{source}/include -I{deps}/include -isystem /usr/include", False),
    ("a relative path", r'CXX_DEFINES = -DDATA=\"tests/data\"', False),
    ("the checkout's data through ..", r'CXX_DEFINES = -DDATA=\"{build}/../project/data\"', False),
    ("the interpreter the build found", "X = {tools}/python3", False),
    ("a data folder beside the checkout", r'CXX_DEFINES = -DDATA=\"{root}/data\"', True),
    ("a data folder elsewhere", r'CXX_DEFINES = -DDATA=\"/srv/weather\"', True),
    ("an include folder elsewhere", "CXX_INCLUDES = -I/opt/vendor/include", True),
    ("a file beside the interpreter", r'CXX_DEFINES = -DDATA=\"{tools}/weather.csv\"', True),
    ("a folder whose name begins as the dependency build's", r'CXX_DEFINES = -DDATA=\"{deps}-data\"', True),
    ("a path in a list", "X = -Wl,-rpath,{deps}/lib:{root}/lib", True),
]
for layout in ("beside", "inside"):
    for name, line, flagged in CASES:
        check(layout, name, line, flagged)
for failure in failures:
    print(failure)
print(f"{2 * len(CASES)} cases, {len(failures)} wrong")
sys.exit(1 if failures else 0)
