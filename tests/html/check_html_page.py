#!/usr/bin/env python3
"""Checks the shape of one --html page without a browser:

    check_html_page.py PAGE

The page is one document with three scripts: the routines and the run's
facts as JSON, which must parse, and the page's own script; no text of the
data may open or close an element there (no `<` at all); the routines stand
one a line, each line's head up to its blocks a JSON object of its own (the
page reads the index from those heads); and the page fetches nothing (no
URL, no src= or href= to another file).
"""

import json
import re
import sys


def main():
    page = open(sys.argv[1], encoding="utf-8").read()
    problems = []
    if not page.startswith("<!DOCTYPE html>\n") or not page.endswith("</html>\n"):
        problems.append("not one whole HTML document")
    scripts = re.findall(r"<script([^>]*)>(.*?)</script>", page, re.S)
    if [attributes for attributes, _ in scripts] != [
        ' type="application/json" id="routines"',
        ' type="application/json" id="run"',
        "",
    ]:
        problems.append("scripts: %s" % [attributes for attributes, _ in scripts])
    else:
        for name, (_, text) in zip(("routines", "run"), scripts):
            if "<" in text:
                problems.append("a '<' in the %s data" % name)
            try:
                value = json.loads(text)
            except ValueError as error:
                problems.append("the %s data is no JSON: %s" % (name, error))
                continue
            if name == "routines" and not all("counts" in r and "code" in r for r in value):
                problems.append("a routine without its counts or code")
            if name == "routines":
                rows = text.split("\n")[1:-1]
                if len(rows) != len(value):
                    problems.append("%d routines on %d lines" % (len(value), len(rows)))
                for row, routine in zip(rows, value):
                    row = row[:-1] if row.endswith(",") else row
                    head = row[: row.find(',"blocks":')] + "}"
                    if json.loads(row) != routine or json.loads(head) != {
                        key: routine[key] for key in ("name", "address", "status", "error", "counts")
                    }:
                        problems.append("a line that is not one routine with its head first")
                        break
    if re.search(r"[a-z]+://|\b(src|href)=\"(?!#)", page, re.I):
        problems.append("the page names another resource")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
