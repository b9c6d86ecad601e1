#!/usr/bin/env python3
"""Lists every test that test.sh's CTest runs skipped, with its reason.

    test-report.py [--ci] BUILD_DIR...

Reads, in each BUILD_DIR, what test.sh left there:
  ctest-junit.xml   CTest's --output-junit: the tests CTest did not run or
                    that skipped (exit status 77, or GoogleTest's SKIPPED),
                    with their output, where the reason is;
  ctest-tests.json  CTest's --show-only=json-v1: the labels of each test;
  test-results/     the GoogleTest XML reports of the programs that run all
                    their cases in one process: the cases they skipped.

With --ci a skip of a desktop, print or LibreOffice test ("e2e", "print" and
"peer" labels) fails the run (exit status 1) unless its reason is on
ALLOWED_IN_CI: a fresh CI machine has everything those tests need, since
test.sh installs and sets it up, so such a skip means a tier did not run.
Other skips (a case that needs root, say) are listed but do not fail.
"""

import json
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

# Labels whose skips fail a CI run.
MUST_RUN_IN_CI = {"e2e", "print", "peer"}

# Reasons that are no fault of the machine or the run, so a CI run with them
# still passes. Keep the list short; each entry says why.
ALLOWED_IN_CI = [
    # The default channel's name is shared by everything on the machine. A
    # scenario that needs it skips rather than disturb a viewer or producer
    # that another user or job has running there.
    re.compile(r"RozarEver belongs to another user"),
    re.compile(r"RozarEver is in use by a process this test did not start"),
]


class Skip:
    def __init__(self, build, test, reason, labels):
        self.build = build
        self.test = test
        self.reason = reason
        self.labels = labels

    def fails_ci(self):
        if not MUST_RUN_IN_CI & set(self.labels):
            return False
        return not any(pattern.search(self.reason) for pattern in ALLOWED_IN_CI)


def labels_by_test(build):
    path = build / "ctest-tests.json"
    if not path.exists():
        return {}
    labels = {}
    for test in json.loads(path.read_text()).get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS":
                labels[test["name"]] = list(prop.get("value", []))
    return labels


def reason_from_output(output):
    """The reason a test gave for skipping, from its output."""
    lines = output.splitlines()
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for follow in lines[i + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow.strip())
            text = " ".join(part for part in message if part)
            if text:
                return text
    # Our scripts: "SKIP: reason" or "SKIP [scenario]: reason".
    for line in lines:
        match = re.match(r"\s*SKIP(?: \[[^]]*\])?: (.*)", line)
        if match:
            return match.group(1).strip()
    return ""


def ctest_skips(build, labels):
    path = build / "ctest-junit.xml"
    if not path.exists():
        return []
    skips = []
    for case in ET.parse(path).getroot().iter("testcase"):
        if case.get("status") not in ("notrun", "disabled"):
            continue
        skipped = case.find("skipped")
        output = case.findtext("system-out") or ""
        reason = reason_from_output(output)
        if not reason and skipped is not None:
            reason = skipped.get("message", "")
        name = case.get("name", "?")
        skips.append(Skip(build, name, reason or "(no reason given)", labels.get(name, [])))
    return skips


def gtest_skips(build, labels):
    skips = []
    for report in sorted((build / "test-results").glob("*.xml")):
        program = report.stem
        try:
            root = ET.parse(report).getroot()
        except ET.ParseError as error:
            skips.append(Skip(build, program, f"its report {report} is unreadable: {error}",
                              labels.get(program, [])))
            continue
        for case in root.iter("testcase"):
            if case.get("result") != "skipped":
                continue
            skipped = case.find("skipped")
            message = skipped.get("message", "") if skipped is not None else ""
            # It starts with where GTEST_SKIP was called: "file:line".
            reason = re.sub(r"^\S+:\d+\s+", "", " ".join(message.split())) or "(no reason given)"
            name = f"{program}: {case.get('classname')}.{case.get('name')}"
            skips.append(Skip(build, name, reason, labels.get(program, [])))
    return skips


def main(argv):
    ci = "--ci" in argv
    builds = [Path(arg) for arg in argv if arg != "--ci"]
    if not builds:
        print(__doc__, file=sys.stderr)
        return 2
    skips = []
    for build in builds:
        labels = labels_by_test(build)
        skips += ctest_skips(build, labels) + gtest_skips(build, labels)
    if not skips:
        print("== skipped tests: none")
        return 0
    print(f"== skipped tests ({len(skips)})")
    for skip in skips:
        print(f"  [{skip.build.name}] {skip.test}: {skip.reason}")
    failing = [skip for skip in skips if skip.fails_ci()]
    if ci and failing:
        print(f"In CI every desktop, print and LibreOffice test must run; {len(failing)} skipped"
              " for a reason that is not on the allowed list of scripts/test-report.py:",
              file=sys.stderr)
        for skip in failing:
            print(f"  {skip.test}: {skip.reason}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
