"""The schemas of the program's data output, checked with python3-jsonschema
(Debian's, which scripts/bootstrap installs): doc/report.schema.json for each
line of --format json, and the OASIS SARIF 2.1.0 schema
(tests/fixtures/sarif/) for --format sarif."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Optional

import needs

try:
    import jsonschema
except ImportError:  # the cases say so, or fail under CI
    jsonschema = None


def unavailable() -> Optional[str]:
    """Why no schema can be checked here; under CI=true that is a failure."""
    if jsonschema is not None:
        return None
    reason = "python3-jsonschema is not installed (scripts/bootstrap installs it)"
    if needs.required():
        raise AssertionError(needs.verdict(reason))
    return reason


def _validator(schema_file: Path):
    schema = json.loads(schema_file.read_text())
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    return cls(schema)


class Schemas:
    def __init__(self, source_dir: Path):
        self._report = source_dir / "doc" / "report.schema.json"
        self._sarif = source_dir / "tests" / "fixtures" / "sarif" / "sarif-schema-2.1.0.json"
        self._validators: dict = {}

    def _get(self, path: Path):
        if path not in self._validators:
            self._validators[path] = _validator(path)
        return self._validators[path]

    def report_errors(self, stdout: str) -> list[str]:
        """What is wrong with each line of --format json output."""
        validator = self._get(self._report)
        errors = []
        for number, line in enumerate(stdout.splitlines(), 1):
            try:
                document = json.loads(line)
            except ValueError as e:
                errors.append(f"line {number}: no JSON ({e}): {line!r}")
                continue
            errors += [f"line {number}: {error.message} at {list(error.absolute_path)}"
                       for error in validator.iter_errors(document)]
        return errors

    def sarif_errors(self, stdout: str) -> list[str]:
        validator = self._get(self._sarif)
        return [f"{error.message} at {list(error.absolute_path)}"
                for error in validator.iter_errors(json.loads(stdout))]
