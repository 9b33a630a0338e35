#!/usr/bin/env python3
"""Measures and pictures the --html report in headless Chromium.

    html_report.py sizes STRUCTURE FILE...
        the size of each FILE's --html page against its --code text
    html_report.py time STRUCTURE FILE [ROUTINE]
        how long the page takes to show its index (from the start of the
        navigation to the first frame after its load event), and to render
        ROUTINE (the largest routine when not given); the median of 5 loads
    html_report.py screenshot STRUCTURE FILE ROUTINE OUT.png [--dark] [--width W --height H]
        a picture of the page with ROUTINE open

Chromium is found as tests/html/chromium.py finds it.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "html"))
from chromium import Browser, find_chromium  # noqa: E402


def write_page(structure, source, folder):
    path = os.path.join(folder, os.path.basename(source) + ".html")
    with open(path, "wb") as out:
        subprocess.run([structure, "--html", "-q", source], check=True, stdout=out)
    return path


def sizes(args):
    print("%-40s %12s %12s %7s" % ("input", "--code", "--html", "ratio"))
    for source in args.files:
        code = len(subprocess.run([args.structure, "--code", "-q", source], check=True, capture_output=True).stdout)
        page = len(subprocess.run([args.structure, "--html", "-q", source], check=True, capture_output=True).stdout)
        print("%-40s %12d %12d %7.2f" % (os.path.basename(source), code, page, page / code))


def routine_index(browser, name):
    if name is None:
        return browser.evaluate(
            "(() => { const d = JSON.parse(document.getElementById('routines').textContent);"
            " let best = 0; d.forEach((r, i) => { if (r.counts[1] > d[best].counts[1]) best = i; }); return best; })()"
        )
    found = browser.evaluate(
        "[...document.querySelectorAll('#rows tr')].findIndex(r => r.cells[0].textContent === %r)" % name
    )
    if found < 0:
        sys.exit("no routine named %s" % name)
    return found


def time_page(args):
    chromium = need_chromium()
    with tempfile.TemporaryDirectory() as folder:
        path = write_page(args.structure, args.file, folder)
        index_times, routine_times = [], []
        with Browser(chromium) as browser:
            for _ in range(5):
                browser.load(path)
                # The index is built by the script at the end of the page;
                # the time is that of the first frame drawn after the load
                # event (an upper bound: the page is asked after the event).
                index_times.append(
                    browser.evaluate("new Promise(done => requestAnimationFrame(() => setTimeout(() => done(performance.now()), 0)))")
                )
                i = routine_index(browser, args.routine)
                blocks = browser.evaluate("document.querySelectorAll('#rows tr')[%d].cells[3].textContent" % i)
                name = browser.evaluate("document.querySelectorAll('#rows tr')[%d].cells[0].textContent" % i)
                # Rendering (the hash change handled at once rather than
                # after this task) and the layout that follows it, up to the
                # next frame.
                routine_times.append(
                    browser.evaluate(
                        "new Promise(done => { const t = performance.now(); location.hash = '#r%d';"
                        " dispatchEvent(new HashChangeEvent('hashchange'));"
                        " requestAnimationFrame(() => setTimeout(() => done(performance.now() - t), 0)); })" % i
                    )
                )
            if browser.errors:
                sys.exit("console errors: %s" % browser.errors)
        print("page: %d bytes, %s" % (os.path.getsize(path), os.path.basename(args.file)))
        print("index shown: median %.0f ms (%s)" % (statistics.median(index_times), ", ".join("%.0f" % t for t in index_times)))
        print("routine %s (%s blocks) rendered: median %.0f ms (%s)" % (
            name, blocks, statistics.median(routine_times), ", ".join("%.0f" % t for t in routine_times)))


def screenshot(args):
    chromium = need_chromium()
    with tempfile.TemporaryDirectory() as folder:
        path = write_page(args.structure, args.file, folder)
        with Browser(chromium, width=args.width, height=args.height, dark=args.dark) as browser:
            browser.load(path)
            i = routine_index(browser, args.routine)
            browser.evaluate("location.hash = '#r%d'" % i)
            if args.filter:
                browser.evaluate(
                    "(() => { const f = document.getElementById('filter'); f.value = %r;"
                    " f.dispatchEvent(new Event('input')); })()" % args.filter
                )
            if args.goto:
                browser.evaluate("(() => { const g = document.querySelector('#code a.go'); if (g) g.click(); })()")
            browser.evaluate("new Promise(done => requestAnimationFrame(() => setTimeout(done, 50)))")
            browser.screenshot(args.out)
            if browser.errors:
                sys.exit("console errors: %s" % browser.errors)


def need_chromium():
    chromium = find_chromium()
    if chromium is None:
        sys.exit("no chromium found (set STRUCTURE_CHROMIUM)")
    return chromium


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("sizes")
    p.add_argument("structure")
    p.add_argument("files", nargs="+")
    p.set_defaults(run=sizes)
    p = commands.add_parser("time")
    p.add_argument("structure")
    p.add_argument("file")
    p.add_argument("routine", nargs="?")
    p.set_defaults(run=time_page)
    p = commands.add_parser("screenshot")
    p.add_argument("structure")
    p.add_argument("file")
    p.add_argument("routine")
    p.add_argument("out")
    p.add_argument("--dark", action="store_true")
    p.add_argument("--filter", help="text typed into the filter")
    p.add_argument("--goto", action="store_true", help="follow the first goto")
    p.add_argument("--width", type=int, default=1280)
    p.add_argument("--height", type=int, default=800)
    p.set_defaults(run=screenshot)
    args = parser.parse_args()
    args.run(args)


if __name__ == "__main__":
    main()
