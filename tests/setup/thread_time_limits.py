"""Every test labelled "threads" has a time limit, at most `limit` seconds:
a deadlock among threads fails within it instead of holding the run for
ctest's default of 1,500 s. Run in a build folder: thread_time_limits.py
<ctest> <limit>."""
import json
import subprocess
import sys

ctest, limit = sys.argv[1], float(sys.argv[2])
listing = json.loads(subprocess.run([ctest, "--show-only=json-v1", "-L", "threads"], check=True,
                                    capture_output=True, text=True).stdout)
tests = listing.get("tests", [])
if not tests:
    sys.exit("no test is labelled threads")
failed = False
for test in tests:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    timeout = float(properties.get("TIMEOUT", 0))
    if not 0 < timeout <= limit:
        print(f"{test['name']}: time limit {timeout or 'none'}, wanted at most {limit:g} s")
        failed = True
print(f"{len(tests)} tests labelled threads")
sys.exit(1 if failed else 0)
