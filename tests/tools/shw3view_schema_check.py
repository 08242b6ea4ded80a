"""Checks lines of shw3view --json output against docs/shw3view.schema.json.

Usage: shw3view_schema_check.py SCHEMA LINES

Checks the schema itself first, then every line of the file LINES: each must
be one JSON value that the schema accepts. Prints "line N: why" for each
line that is not, and exits 1 if there was any (2 for a schema that is not
one). Many lines are checked by several processes at once.
"""
import json
import multiprocessing
import os
import sys

import jsonschema
from jsonschema import Draft202012Validator

# Below this many lines one process is quicker than starting others.
PARALLEL_FROM = 2000

schema = None


def branch_validator(value) -> Draft202012Validator:
    """A validator for the one kind of line that value looks like."""
    kind = "documentLine"
    if isinstance(value, dict) and "error" in value:
        kind = "errorLine"
    elif isinstance(value, dict) and "sections" not in value and "properties" in value:
        kind = "propertySetsLine"
    return Draft202012Validator({"$schema": schema["$schema"], "$ref": f"#/$defs/{kind}", "$defs": schema["$defs"]})


def check(numbered):
    """The faults of some (number, line) pairs, as printable lines."""
    validator = Draft202012Validator(schema)
    faults = []
    for number, line in numbered:
        try:
            value = json.loads(line)
        except ValueError as e:
            faults.append(f"line {number}: not JSON: {e}")
            continue
        if validator.is_valid(value):
            continue
        # Refused by every kind of line: the reason given is the one of the
        # kind the line means to be, which says most about the fault.
        error = jsonschema.exceptions.best_match(branch_validator(value).iter_errors(value))
        where = "/".join(str(p) for p in error.absolute_path)
        faults.append(f"line {number}: at /{where}: {error.message}"[:400])
    return faults


def main() -> int:
    global schema
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    try:
        Draft202012Validator.check_schema(schema)
    except jsonschema.SchemaError as e:
        print(f"schema: {e.message}")
        return 2
    with open(sys.argv[2], encoding="utf-8") as f:
        numbered = list(enumerate(f, start=1))
    workers = min(os.cpu_count() or 1, 8)
    if len(numbered) < PARALLEL_FROM or workers < 2:
        faults = check(numbered)
    else:
        chunks = [numbered[i::workers] for i in range(workers)]
        with multiprocessing.get_context("fork").Pool(workers) as pool:
            faults = sorted((f for part in pool.map(check, chunks) for f in part),
                            key=lambda f: int(f.split(":")[0].split()[1]))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
