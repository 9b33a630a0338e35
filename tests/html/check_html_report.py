#!/usr/bin/env python3
"""Opens the --html report of a small program in headless Chromium and
checks what the page shows and does:

    check_html_report.py STRUCTURE FILE [MORE...]

- the index lists every routine that --list names, names shown as text
  (one holds `</script>` and tags);
- sorting by a column and filtering by name, `/` focusing the filter and
  Enter opening the first match;
- a routine's statements fold and unfold, a goto's link lands on its label
  and marks it, a call's link opens the callee, a block's copies light up
  together;
- every routine's code view, of FILE and of each of MORE, shows the lines
  of its --code text, instructions aside;
- the browser's console reports no error.

Exits 77 (skipped) when no Chromium is found.
"""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import Browser, find_chromium  # noqa: E402

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def main():
    structure, source, more = sys.argv[1], sys.argv[2], sys.argv[3:]
    chromium = find_chromium()
    if chromium is None:
        print("no chromium found (set STRUCTURE_CHROMIUM); skipped")
        return 77
    names = subprocess.run([structure, "--list", source], check=True, capture_output=True, text=True).stdout.splitlines()
    page = subprocess.run([structure, "--html", "-q", source], check=True, capture_output=True).stdout
    check(b"://" not in page, "the page names no URL")
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "report.html")
        with open(path, "wb") as out:
            out.write(page)
        with Browser(chromium) as browser:
            browser.load(path)
            run_checks(browser, names)
            for other in [source] + more:
                with open(path, "wb") as out:
                    subprocess.run([structure, "--html", "-q", other], stdout=out, stderr=subprocess.DEVNULL)
                browser.load(path)
                check_code_text(browser, structure, other)
            with open(path, "wb") as out:
                subprocess.run([structure, "--html", "-q", COPIES], stdout=out, check=True)
            browser.load(path)
            check_copies(browser)
            check(browser.errors == [], "no console errors: %s" % browser.errors)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


# An instruction's line on the page: the indentation (and level comment),
# two spaces and the instruction; its address stands in the address column.
INSTRUCTION = re.compile(r"^( *(?:/\* level \d+ \*/ )?)  (.*)$", re.S)


def instruction_lines(addresses, texts):
    """The --code lines of a block's instructions as the page shows them:
    the address right-aligned to the block's widest, then `: `."""
    width = max(len(address) for address in addresses)
    lines = []
    for address, text in zip(addresses, texts):
        match = INSTRUCTION.match(text)
        lines.append(match.group(1) + "  " + address.rjust(width) + ": " + match.group(2) if match else text)
    return lines


# A routine whose code view runs two blocks at a second place.
COPIES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "copies.objdump")


def check_copies(browser):
    """A block and its copy light up together."""
    js = browser.evaluate
    js("location.hash = '#r0'")
    copies = js(
        "new Promise(done => { const t = performance.now(); (function look() {"
        " const all = [...document.querySelectorAll('#code .lb[data-b]')];"
        " const b = all.find(e => all.filter(f => f.dataset.b === e.dataset.b).length > 1);"
        " if (!b) { if (performance.now() - t > 5000) done(null); else setTimeout(look, 20); return; }"
        " b.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}));"
        " done(all.filter(e => e.dataset.b === b.dataset.b).map(e => e.classList.contains('hl'))); })(); })"
    )
    check(copies == [True, True], "a block's copies are highlighted together: %s" % copies)


def check_code_text(browser, structure, source):
    """Each routine's rendered lines, instructions included, against its
    --code text."""
    code = subprocess.run([structure, "--code", "-q", source], capture_output=True, text=True).stdout
    texts = code.split("\n\n")[:-1]
    count = browser.evaluate("document.querySelectorAll('#rows tr').length")
    check(count == len(texts), "%s: %d routines in the index, %d in the code text" % (source, count, len(texts)))
    for i, text in enumerate(texts[:count]):
        lines = text.split("\n")
        if lines[0].startswith("<") and lines[0].endswith(">:"):
            lines = lines[1:]
        rows = browser.evaluate(
            "(() => { location.hash = '#r%d'; dispatchEvent(new HashChangeEvent('hashchange'));"
            " const code = [...document.querySelectorAll('#code .l, #code .ins')].map(l => l.classList.contains('ins')"
            "   ? [l.querySelector('.ad').textContent.split('\\n'), l.querySelector('.tx').textContent.split('\\n')]"
            "   : l.querySelector('.tx').textContent);"
            " const error = document.querySelector('#view .err');"
            " return code.length ? code : error ? [error.textContent] : []; })()" % i
        )
        shown = []
        for row in rows:
            shown += instruction_lines(*row) if isinstance(row, list) else [row]
        check(shown == lines, "%s: routine %d shows its code text: %s" % (source, i,
              next(("line %d: %r, not %r" % (k, a, b) for k, (a, b) in enumerate(zip(shown, lines)) if a != b),
                   "%d lines, not %d" % (len(shown), len(lines)))))


def run_checks(browser, names):
    js = browser.evaluate

    def opened(name):
        """Whether the view shows routine `name` within a few seconds (a
        link's hash change is handled after the click returns)."""
        return js(
            "new Promise(done => { const t = performance.now(); (function look() {"
            " const h = document.querySelector('#view h2');"
            " if (h && h.textContent === %r) done(true);"
            " else if (performance.now() - t > 5000) done(false); else setTimeout(look, 20); })(); })" % name
        )
    shown = js("[...document.querySelectorAll('#rows tr')].map(r => r.cells[0].textContent)")
    check(shown == names, "the index lists every routine in file order: %s" % shown)
    check(js("document.querySelectorAll('#rows b, #rows script').length") == 0, "names add no markup")
    header = js("document.getElementById('facts').textContent")
    check("objdump text" in header and "3 routines" in header and "1 gotos" in header, "header: %s" % header)

    # Sorting and filtering.
    js("document.querySelector('th[data-column=instructions]').click()")
    ascending = js("[...document.querySelectorAll('#rows tr')].map(r => Number(r.cells[2].textContent))")
    check(ascending == sorted(ascending), "sorted by instructions: %s" % ascending)
    js("document.querySelector('th[data-column=instructions]').click()")
    descending = js("[...document.querySelectorAll('#rows tr')].map(r => Number(r.cells[2].textContent))")
    check(descending == sorted(ascending, reverse=True), "sorted down by instructions: %s" % descending)
    js("document.querySelector('th[data-column=name]').click()")
    browser.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "/", "code": "Slash", "text": "/"})
    browser.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": "/", "code": "Slash"})
    check(js("document.activeElement.id") == "filter", "/ focuses the filter")
    check(js("document.getElementById('filter').value") == "", "/ is not typed into the filter")
    browser.send("Input.insertText", {"text": "ST"})
    visible = js("[...document.querySelectorAll('#rows tr')].filter(r => !r.hidden).map(r => r.cells[0].textContent)")
    check(visible == ["step"], "the filter keeps the names holding 'st' in any case: %s" % visible)
    browser.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": "Enter", "code": "Enter", "windowsVirtualKeyCode": 13})
    check(opened("step"), "Enter opens the first match")

    # Folding: every compound statement and block of `step`.
    lines = ("[...document.querySelectorAll('#code .l, #code .ins')].filter(l => l.offsetParent !== null)"
             ".flatMap(l => l.querySelector('.tx').textContent.split('\\n'))")
    unfolded = js(lines)
    check(unfolded[:2] == ["B1 40..44", "  xor    %eax,%eax"], "the code view starts with B1 and its instructions: %s" % unfolded[:2])
    check("    while (true) {" in unfolded and "            break;" in unfolded, "nested statements shown: %s" % unfolded)
    sizes = js(
        "[...document.querySelectorAll('#code .st')].map(w => [Number(w.style.getPropertyValue('--n')),"
        " [...w.querySelectorAll('.l, .ins')].reduce((n, l) => n + l.querySelector('.tx').textContent.split('\\n').length, 0)])"
    )
    check(all(given == made for given, made in sizes), "each statement knows its count of lines: %s" % sizes)
    count = js("document.querySelectorAll('#code .st').length")
    check(count >= 4, "statements and blocks are foldable: %d" % count)
    js("document.querySelector('#code .st:not(.blk) > .l > .fo').click()")
    folded = js(lines)
    check(js("document.querySelector('#code .st:not(.blk)').classList.contains('folded')"), "the if is folded")
    check(len(folded) < len(unfolded) and "            break;" not in folded, "folding hides the body: %s" % folded)
    check(js("getComputedStyle(document.querySelector('#code .st:not(.blk) > .l > .tx'), '::after').content").find("\u2026") >= 0,
          "a folded statement shows an ellipsis")
    js("document.querySelector('#code .st:not(.blk) > .l > .fo').click()")
    check(js(lines) == unfolded, "unfolding shows the body again")
    js("document.getElementById('fold-all').click()")
    check(len(js(lines)) < len(folded), "fold all leaves the outer lines")
    js("document.getElementById('unfold-all').click()")
    check(js(lines) == unfolded, "unfold all shows every line")

    # A goto's link lands on its label; a call's link opens the callee.
    scan = names.index("scan")
    js("location.hash = '#r%d'" % scan)
    check(opened("scan"), "the hash opens a routine")
    js("document.querySelector('#code .st').classList.add('folded')")
    js("document.querySelector('#code .st:not(.blk) ~ .st:not(.blk)').classList.add('folded')")
    js("document.querySelector('#code a.go').click()")
    target = js(
        "(() => { const t = document.querySelector('#code .l.target');"
        " return t && [t.textContent, t.offsetParent !== null, document.querySelectorAll('#code .l.target').length]; })()"
    )
    check(target is not None and target[0].endswith("B3:") and target[1] and target[2] == 1,
          "the goto lands on its label line, unfolded and marked: %s" % target)
    inside = js("(() => { const r = document.querySelector('#code .l.target').getBoundingClientRect();"
                " const v = document.getElementById('view').getBoundingClientRect();"
                " return r.top >= v.top && r.bottom <= v.bottom; })()")
    check(inside, "the label is scrolled into view")
    call = js("document.querySelector('#code a.call').getAttribute('href')")
    check(call == "#r%d" % names.index("step"), "the call links to its callee: %s" % call)
    js("document.querySelector('#code a.call').click()")
    check(opened("step"), "the call's link opens the callee")
    regions = js("document.querySelector('.tree').textContent")
    check("SelfLoop" in regions and "IfThen" in regions, "the region tree is shown: %s" % regions)

    # Unstructured branches of scan, with links to their blocks.
    js("location.hash = '#r%d'" % scan)
    opened("scan")
    branch = js("[...document.querySelectorAll('#view ul.plain li')].map(e => e.textContent)")
    check(branch == ["B1 \u2192 B4"], "the unstructured branch is listed: %s" % branch)


if __name__ == "__main__":
    sys.exit(main())
