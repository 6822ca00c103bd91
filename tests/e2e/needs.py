"""Tools that scripts/bootstrap installs, and the corpus: where one is
missing, a test is skipped and says what is missing. Under CI=true, where
everything must be there, it fails instead, so a green run never means
less coverage."""

from __future__ import annotations

import os
import shutil

FAILED = 1
SKIPPED = 77  # CTest's skip status (SKIP_RETURN_CODE)


def required() -> bool:
    return os.environ.get("CI") in ("true", "1")


def missing_programs(*programs: str) -> list[str]:
    return [p for p in programs if shutil.which(p) is None]


def verdict(reason: str) -> str:
    """The reason as a failure or a skip says it."""
    return f"{reason} (a failure under CI=true, not a skip)" if required() else reason


def exit_status(reason: str) -> int:
    """For a script: prints why, and gives the status CTest reads."""
    print(f"{'FAILED' if required() else 'SKIPPED'}: {verdict(reason)}", flush=True)
    return FAILED if required() else SKIPPED
