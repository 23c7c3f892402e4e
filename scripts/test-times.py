#!/usr/bin/python3
"""After a CTest run: the ten slowest suites beside their time-outs, then CTest's own closing line again.

Reads the JUnit file `ctest --output-junit` wrote and the time-outs `ctest --show-only=json-v1` lists.
"""
import json
import subprocess
import sys
import xml.etree.ElementTree as ET


def main() -> int:
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    junit = f"{build}/ctest-results.xml"
    try:
        cases = ET.parse(junit).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        print(f"test-times: no results to read ({e})")
        return 0
    rows = []
    for c in cases:
        status = c.get("status", "run")
        failed = status not in ("run", "notrun") or c.find("failure") is not None
        rows.append((float(c.get("time", "0") or 0), c.get("name", "?"), failed))
    timeouts = {}
    try:
        listing = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
        for t in json.loads(listing.stdout).get("tests", []):
            for p in t.get("properties", []):
                if p.get("name") == "TIMEOUT":
                    timeouts[t["name"]] = float(p["value"])
    except (OSError, subprocess.CalledProcessError, ValueError) as e:
        print(f"test-times: time-outs not listed ({e})")
    rows.sort(reverse=True)
    print("\nThe ten slowest suites:")
    print(f"{'suite':<44} {'time (s)':>9} {'time-out (s)':>13} {'share':>6}")
    for secs, name, _ in rows[:10]:
        limit = timeouts.get(name)
        share = f"{100 * secs / limit:5.1f}%" if limit else "    -"
        print(f"{name:<44} {secs:9.1f} {limit if limit else '-':>13} {share:>6}")
    failed = sum(1 for r in rows if r[2])
    total = len(rows)
    passed_pct = round(100 * (total - failed) / total) if total else 0
    print(f"\n{passed_pct}% tests passed, {failed} tests failed out of {total}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
