#!/usr/bin/env python3
"""scripts/test-report.py on made-up CTest and GoogleTest reports: every skip
is listed with its reason, and in CI a skipped desktop, print or LibreOffice
test fails the run unless its reason is on the allowed list."""

import json
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from xml.sax.saxutils import escape

REPORT = Path(__file__).resolve().parents[2] / "scripts" / "test-report.py"


def ctest_case(name, output, message="SKIP_RETURN_CODE=77"):
    return (f'<testcase name="{name}" classname="{name}" time="1" status="notrun">'
            f'<skipped message="{escape(message)}"/>'
            f"<system-out>{escape(output)}</system-out></testcase>")


def gtest_report(cases):
    body = "".join(
        f'<testcase name="{name}" classname="{suite}" status="run" result="skipped">'
        # GoogleTest writes the line break between the two as a reference.
        f'<skipped message="{escape(where + chr(10) + reason, {chr(10): "&#x0A;"})}"/></testcase>'
        for suite, name, where, reason in cases)
    return f'<?xml version="1.0"?><testsuites><testsuite name="s">{body}</testsuite></testsuites>'


# Each row: a name; the skipped CTest tests (name, labels, output) and the
# skipped cases of one-process programs (program, labels, (suite, case,
# where, reason)); the reason expected in the listing; whether CI fails.
ROWS = [
    ("DesktopToolMissing",
     [("e2e.live", ["e2e"], "SKIP: xdotool is not installed (apt-get install xvfb xdotool)\n")],
     [], "xdotool is not installed (apt-get install xvfb xdotool)", True),
    ("DefaultChannelHeldByAnother",
     [("e2e.default-channel", ["e2e"],
       "SKIP [default-channel]: /dev/shm/RozarEver is in use by a process this test did not "
       "start (another viewer or producer); not disturbing it\nSKIP default-channel\n")],
     [], "/dev/shm/RozarEver is in use by a process this test did not start", False),
    ("NoPrinter",
     [("print.two_pages", ["print"],
       "SKIP: no cups-pdf queue is set up; run scripts/print-setup.sh start\n")],
     [], "no cups-pdf queue is set up", True),
    ("PeerWithoutLibreOffice",
     [("PlainTextPeer.Reads", ["peer"],
       "[ RUN      ] PlainTextPeer.Reads\nplain_text_peer_test.cpp:27: Skipped\n"
       "soffice is not installed\n\n[  SKIPPED ] PlainTextPeer.Reads (0 ms)\n")],
     [], "soffice is not installed", True),
    ("UnitCaseNeedsRoot",
     [],
     [("tellarc_channel_tests", ["channel"],
       ("Lifetime", "ChownedSection", "lifetime_test.cpp:186",
        "giving the file to another user needs root"))],
     "tellarc_channel_tests: Lifetime.ChownedSection: giving the file to another user needs root",
     False),
    ("DesktopCaseInAOneProcessProgram",
     [],
     [("desktop_program", ["e2e"], ("Desk", "Shows", "desk.cpp:3", "no display"))],
     "no display", True),
]


class TestReport(unittest.TestCase):
    def run_report(self, build, ci):
        args = [sys.executable, str(REPORT)] + (["--ci"] if ci else []) + [str(build)]
        return subprocess.run(args, capture_output=True, text=True)

    def make_build(self, root, ctest, gtest):
        build = root / "release"
        (build / "test-results").mkdir(parents=True)
        tests = [{"name": name, "properties": [{"name": "LABELS", "value": labels}]}
                 for name, labels, _ in ctest]
        tests += [{"name": program, "properties": [{"name": "LABELS", "value": labels}]}
                  for program, labels, _ in gtest]
        (build / "ctest-tests.json").write_text(json.dumps({"tests": tests}))
        cases = "".join(ctest_case(name, output) for name, _, output in ctest)
        passed = '<testcase name="ok" classname="ok" time="0" status="run"/>'
        (build / "ctest-junit.xml").write_text(
            f'<?xml version="1.0"?><testsuite name="x">{passed}{cases}</testsuite>')
        for program, _, case in gtest:
            (build / "test-results" / f"{program}.xml").write_text(gtest_report([case]))
        return build

    def test_skips_are_listed_and_judged(self):
        for name, ctest, gtest, reason, fails_ci in ROWS:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                build = self.make_build(Path(tmp), ctest, gtest)
                local = self.run_report(build, ci=False)
                self.assertEqual(local.returncode, 0, local.stderr)
                self.assertIn("== skipped tests (1)", local.stdout)
                self.assertIn(reason, local.stdout)
                ci = self.run_report(build, ci=True)
                self.assertEqual(ci.returncode, 1 if fails_ci else 0, ci.stdout + ci.stderr)
                if fails_ci:
                    self.assertIn("must run", ci.stderr)

    def test_a_run_without_skips_says_none(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = self.make_build(Path(tmp), [], [])
            result = self.run_report(build, ci=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertIn("== skipped tests: none", result.stdout)

    def test_passed_cases_of_a_one_process_program_are_not_listed(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = self.make_build(Path(tmp), [], [])
            (build / "test-results" / "tellarc_rtf_tests.xml").write_text(
                '<?xml version="1.0"?><testsuites><testsuite name="s">'
                '<testcase name="Reads" classname="Rtf" status="run" result="completed"/>'
                "</testsuite></testsuites>")
            result = self.run_report(build, ci=True)
            self.assertIn("== skipped tests: none", result.stdout)


if __name__ == "__main__":
    unittest.main()
