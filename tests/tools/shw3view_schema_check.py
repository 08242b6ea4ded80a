"""Checks lines of shw3view --json output against docs/shw3view.schema.json.

Usage: shw3view_schema_check.py SCHEMA LINES

Checks the schema itself first, then every line of the file LINES: each must
be one JSON value that the schema accepts. Prints "line N: why" for each
line that is not, and exits 1 if there was any (2 for a schema that is not
one).
"""
import json
import sys

import jsonschema
from jsonschema import Draft202012Validator


def branch_validator(schema: dict, value) -> Draft202012Validator:
    """A validator for the one kind of line that value looks like."""
    kind = "documentLine"
    if isinstance(value, dict) and "error" in value:
        kind = "errorLine"
    elif isinstance(value, dict) and "sections" not in value and "properties" in value:
        kind = "propertySetsLine"
    branch = {"$schema": schema["$schema"], "$ref": f"#/$defs/{kind}", "$defs": schema["$defs"]}
    return Draft202012Validator(branch, format_checker=jsonschema.FormatChecker())


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"schema: {e.message}")
        return 2
    validator = Draft202012Validator(schema, format_checker=jsonschema.FormatChecker())
    bad = 0
    with open(sys.argv[2], encoding="utf-8") as f:
        for number, line in enumerate(f, start=1):
            try:
                value = json.loads(line)
            except ValueError as e:
                print(f"line {number}: not JSON: {e}")
                bad += 1
                continue
            if validator.is_valid(value):
                continue
            # Refused by every kind of line: the reason given is the one of
            # the kind the line means to be, which says most about the fault.
            error = jsonschema.exceptions.best_match(branch_validator(schema, value).iter_errors(value))
            if error is not None:
                where = "/".join(str(p) for p in error.absolute_path)
                print(f"line {number}: at /{where}: {error.message}"[:400])
                bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
