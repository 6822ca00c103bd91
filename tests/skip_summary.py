"""Prints which tests of a ctest run were skipped, wholly or in part, and why,
from ctest's JUnit file (--output-junit); nothing when none was.

    python3 tests/skip_summary.py build/test/ctest-results.xml

The reason is what the test printed: GoogleTest's message after
"file:line: Skipped", or a line "SKIPPED: reason" (the e2e runner, the
packaging tests, the sweep benchmark). A test that ran and printed such lines
skipped some of its cases.
"""

from __future__ import annotations

import sys
import xml.etree.ElementTree as ElementTree


def gtest_reasons(lines: list[str]) -> list[str]:
    reasons = []
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for following in lines[i + 1:]:
                if not following.strip() or following.startswith("["):
                    break
                message.append(following.strip())
            reasons.append(" ".join(message) or "(no reason given)")
    return reasons


def reasons_of(output: str) -> list[str]:
    lines = output.splitlines()
    marked = [line[len("SKIPPED: "):] for line in lines if line.startswith("SKIPPED: ")]
    return list(dict.fromkeys(gtest_reasons(lines) + marked))


def skipped(junit_file: str) -> list[tuple[str, bool, list[str]]]:
    """(test name, wholly skipped, reasons) in the order ctest wrote them."""
    found = []
    for case in ElementTree.parse(junit_file).getroot().iter("testcase"):
        wholly = case.find("skipped") is not None
        reasons = reasons_of(case.findtext("system-out") or "")
        if wholly or reasons:
            found.append((case.get("name", "?"), wholly, reasons or ["(no reason given)"]))
    return found


def main() -> int:
    found = skipped(sys.argv[1])
    if found:
        print(f"\nSkipped, and why ({len(found)} tests):")
        for name, wholly, reasons in found:
            label = name if wholly else f"{name} (in part)"
            for reason in reasons:
                print(f"  {label}: {reason}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
