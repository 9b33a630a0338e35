#!/usr/bin/env python3
"""Validates JSON documents against a JSON Schema.

    validate_json.py SCHEMA DOCUMENT...

Exit status 0 when every document is valid, 1 when one is not (each error is
written to standard error), 77 when the jsonschema module is missing.
"""
import json
import sys
import threading


def validate(schema_path, document_paths):
    try:
        import jsonschema
    except ImportError:
        print("jsonschema is not installed", file=sys.stderr)
        return 77
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for path in document_paths:
        with open(path, encoding="utf-8") as document_file:
            document = json.load(document_file)
        for error in validator.iter_errors(document):
            failed = True
            where = "/".join(str(part) for part in error.absolute_path)
            print(f"{path}: at /{where}: {error.message}", file=sys.stderr)
    return 1 if failed else 0


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    # Outlines nest as deep as the region tree: give the recursive validator
    # room.
    sys.setrecursionlimit(200000)
    threading.stack_size(512 << 20)
    result = []
    worker = threading.Thread(
        target=lambda: result.append(validate(sys.argv[1], sys.argv[2:])))
    worker.start()
    worker.join()
    return result[0] if result else 1


if __name__ == "__main__":
    sys.exit(main())
