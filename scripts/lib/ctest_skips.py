#!/usr/bin/env python3
"""Lists the skipped cases of a test run, with the line each printed.

ctest_skips.py STAGE FILE          a ctest JUnit file (--output-junit): prints
                                   "STAGE: <test>: <reason>" per skip
ctest_skips.py --gtest STAGE       the same for a GoogleTest program's output
                                   read from standard input
ctest_skips.py --expect TEXT FILE  succeeds when the ctest run had cases, every
                                   one of them skipped, each with a reason
                                   holding TEXT; otherwise prints what differs
"""
import sys
import xml.etree.ElementTree as ET


def gtest_skips(text):
    """(name, reason) of each "[  SKIPPED ] name" of a GoogleTest output."""
    reason = ""
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            reason = lines[i + 1].strip()
        elif line.startswith("[  SKIPPED ] ") and line.endswith(")"):
            yield line[len("[  SKIPPED ] "):].rsplit(" (", 1)[0], reason
            reason = ""


def cases(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        skips = list(gtest_skips(case.findtext("system-out") or ""))
        yield case.get("name"), case.get("status"), skips[0][1] if skips else ""


def main(argv):
    if len(argv) == 4 and argv[1] == "--expect":
        text, path = argv[2], argv[3]
        seen = list(cases(path))
        wrong = [f"{n}: {s} {r}" for n, s, r in seen if s != "notrun" or text not in r]
        if not seen or wrong:
            print("expected every case to skip naming " + repr(text) + ":")
            for line in wrong or ["(no case ran)"]:
                print("  " + line)
            return 1
        print(f"{len(seen)} case(s) skipped as expected")
        return 0
    if len(argv) == 3 and argv[1] == "--gtest":
        for name, reason in gtest_skips(sys.stdin.read()):
            print(f"{argv[2]}: {name}: {reason or 'skipped'}")
        return 0
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    stage, path = argv[1], argv[2]
    for name, status, reason in cases(path):
        if status == "notrun":
            print(f"{stage}: {name}: {reason or 'skipped'}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
