#!/usr/bin/env python3
"""Compares the gotos of real C functions with the gotos of their code view.

Fetches the original source tarballs of a few C libraries from the Debian
archive (into a cache outside the project), compiles every source file on
its own with gcc and clang at -O0, -Os, -O2 and -O3 (with -g, which
changes no code, so that the debug information says which functions never
return), counts each function's goto
statements on the preprocessed source (clang's syntax tree), runs
`structure --json` and bench/code_census on each object and compares, per
compiler and level:

  functions          functions defined in the source that the object holds
  source gotos       goto statements in those functions
  unstructured       the analysis' unstructured branches (`--json`), and the
    branches         share of goto-free functions with at least one
  region-tree view   gotos of the code view built from the region tree
  code-view gotos    gotos of the structurer's code view (bench/code_census;
                     the JSON `code` member without it), and the share of
                     goto-free functions with at least one
  copied             instructions run by copies, share of all instructions
  re-tests           test leaves that name a block an earlier leaf already
                     named, share of the branching blocks

A second table counts, per compiler and level, the source's `switch`
statements against the code view's, per function (a function counts at
most its source's number as found):

  source switches    `switch` statements in the source's functions
  found as switch    of those, how many the code view has as `switch`
  not in the source  the view's switches beyond its function's source count,
                     share of all the view's switches
  arms `case ?:`     arms whose values are not known, of all arms
  inside own check   switches that an `if` on their own range check holds
                     (the check's failing side being the switch's default)

A routine the compiler split off a function (`f.cold`, `f.part.0`) counts
with that function. Functions with 100 source gotos or more (generated
scanners) are summed on a line of their own.

After the table, the routines with the most code-view gotos per compiler
and level (`--top N`, 5 by default).

usage: bench/source_gotos.py [-j JOBS] [--cache DIR] [--projects P,...]
                             [--configs gcc-O2,...] [--details FILE]
                             [--top N] [BUILD_DIR]
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tarfile
import urllib.request

POOL = "http://deb.debian.org/debian/pool/main/"

# name, tarball path in the pool, directory inside, source files (relative),
# extra compiler arguments, setup (files to write before compiling).
PROJECTS = [
    {
        "name": "zlib",
        "tarball": "z/zlib/zlib_1.2.13.dfsg.orig.tar.bz2",
        "dir": "zlib-1.2.13.dfsg",
        "files": [
            "adler32.c", "compress.c", "crc32.c", "deflate.c", "gzclose.c",
            "gzlib.c", "gzread.c", "gzwrite.c", "infback.c", "inffast.c",
            "inflate.c", "inftrees.c", "trees.c", "uncompr.c", "zutil.c"
        ],
        "flags": ["-I.", "-D_LARGEFILE64_SOURCE=1", "-DHAVE_HIDDEN"],
    },
    {
        "name": "bzip2",
        "tarball": "b/bzip2/bzip2_1.0.8.orig.tar.gz",
        "dir": "bzip2-1.0.8",
        "files": [
            "blocksort.c", "bzlib.c", "compress.c", "crctable.c",
            "decompress.c", "huffman.c", "randtable.c", "bzip2.c",
            "bzip2recover.c"
        ],
        "flags": ["-I.", "-D_FILE_OFFSET_BITS=64"],
    },
    {
        "name": "expat",
        "tarball": "e/expat/expat_2.5.0.orig.tar.gz",
        "dir": "libexpat-R_2_5_0/expat/lib",
        "files": ["xmlparse.c", "xmlrole.c", "xmltok.c"],
        "flags": ["-I.", "-DHAVE_EXPAT_CONFIG_H"],
        "write": {
            "expat_config.h":
            "#define BYTEORDER 1234\n#define HAVE_GETRANDOM 1\n"
            "#define HAVE_SYSCALL_GETRANDOM 1\n#define HAVE_STDINT_H 1\n"
            "#define HAVE_STDLIB_H 1\n#define HAVE_STRING_H 1\n"
            "#define HAVE_UNISTD_H 1\n#define HAVE_FCNTL_H 1\n"
            "#define XML_CONTEXT_BYTES 1024\n#define XML_DTD 1\n"
            "#define XML_NS 1\n#define XML_DEV_URANDOM 1\n",
        },
    },
    {
        "name": "lua",
        "tarball": "l/lua5.4/lua5.4_5.4.4.orig.tar.gz",
        "dir": "lua-5.4.4/src",
        "files": [
            "lapi.c", "lauxlib.c", "lbaselib.c", "lcode.c", "lcorolib.c",
            "lctype.c", "ldblib.c", "ldebug.c", "ldo.c", "ldump.c",
            "lfunc.c", "lgc.c", "linit.c", "liolib.c", "llex.c",
            "lmathlib.c", "lmem.c", "loadlib.c", "lobject.c", "lopcodes.c",
            "loslib.c", "lparser.c", "lstate.c", "lstring.c", "lstrlib.c",
            "ltable.c", "ltablib.c", "ltm.c", "lundump.c", "lutf8lib.c",
            "lvm.c", "lzio.c", "lua.c", "luac.c"
        ],
        # The interpreter loop as a switch, not as computed gotos.
        "flags": ["-I.", "-DLUA_USE_LINUX", "-DLUA_USE_JUMPTABLE=0"],
    },
    {
        "name": "libpng",
        "tarball": "libp/libpng1.6/libpng1.6_1.6.39.orig.tar.gz",
        "dir": "libpng-1.6.39",
        "files": [
            "png.c", "pngerror.c", "pngget.c", "pngmem.c", "pngpread.c",
            "pngread.c", "pngrio.c", "pngrtran.c", "pngrutil.c", "pngset.c",
            "pngtrans.c", "pngwio.c", "pngwrite.c", "pngwtran.c",
            "pngwutil.c"
        ],
        "flags": ["-I."],
        "copy": {"pnglibconf.h": "scripts/pnglibconf.h.prebuilt"},
    },
    {
        "name": "jansson",
        "tarball": "j/jansson/jansson_2.14.orig.tar.gz",
        "dir": "jansson-2.14/src",
        "files": [
            "dump.c", "error.c", "hashtable.c", "hashtable_seed.c", "load.c",
            "memory.c", "pack_unpack.c", "strbuffer.c", "strconv.c", "utf.c",
            "value.c", "version.c"
        ],
        "flags": ["-I.", "-DHAVE_CONFIG_H"],
        "write": {
            "jansson_config.h":
            "#ifndef JANSSON_CONFIG_H\n#define JANSSON_CONFIG_H\n"
            "#define JSON_INLINE inline\n#define JSON_INTEGER_IS_LONG_LONG 1\n"
            "#define JSON_HAVE_LOCALECONV 1\n"
            "#define JSON_HAVE_ATOMIC_BUILTINS 1\n"
            "#define JSON_HAVE_SYNC_BUILTINS 1\n"
            "#define JSON_PARSER_MAX_DEPTH 2048\n#endif\n",
            "jansson_private_config.h":
            "#define HAVE_STDINT_H 1\n#define HAVE_UNISTD_H 1\n"
            "#define HAVE_FCNTL_H 1\n#define HAVE_SYS_TIME_H 1\n"
            "#define HAVE_SYS_TYPES_H 1\n#define HAVE_GETPID 1\n"
            "#define USE_URANDOM 1\n#define HAVE_LOCALE_H 1\n"
            "#define HAVE_SETLOCALE 1\n#define HAVE_STRTOLL 1\n"
            "#define INITIAL_HASHTABLE_ORDER 3\n",
        },
    },
    {
        "name": "libyaml",
        "tarball": "liby/libyaml/libyaml_0.2.5.orig.tar.gz",
        "dir": "libyaml-0.2.5/src",
        "files": [
            "api.c", "dumper.c", "emitter.c", "loader.c", "parser.c",
            "reader.c", "scanner.c", "writer.c"
        ],
        "flags": [
            "-I../include", "-DYAML_VERSION_MAJOR=0",
            "-DYAML_VERSION_MINOR=2", "-DYAML_VERSION_PATCH=5",
            "-DYAML_VERSION_STRING=\"0.2.5\""
        ],
    },
]

CONFIGS = [(compiler, level) for compiler in ("gcc", "clang")
           for level in ("-O0", "-Os", "-O2", "-O3")]

SCANNER_GOTOS = 100


def fetch(project, cache):
    """The project's source directory in the cache, fetched when missing."""
    source_root = os.path.join(cache, "src")
    directory = os.path.join(source_root, project["dir"])
    if not os.path.isdir(directory):
        os.makedirs(source_root, exist_ok=True)
        tarball = os.path.join(cache, os.path.basename(project["tarball"]))
        if not os.path.exists(tarball):
            urllib.request.urlretrieve(POOL + project["tarball"], tarball)
        with tarfile.open(tarball) as archive:
            archive.extractall(source_root)
    for name, text in project.get("write", {}).items():
        with open(os.path.join(directory, name), "w") as out:
            out.write(text)
    for name, origin in project.get("copy", {}).items():
        with open(os.path.join(directory, origin)) as source, \
                open(os.path.join(directory, name), "w") as out:
            out.write(source.read())
    return directory


TOP_LEVEL = re.compile(r"^[|`]-(\w+)")
FUNCTION_NAME = re.compile(r" (\w+) '")


def source_gotos(directory, file_name, flags, switches=None):
    """Per function defined in the file (preprocessed), its goto count; its
    `switch` statements go into `switches` when given."""
    command = ["clang", "-fsyntax-only", "-w", "-Xclang", "-ast-dump",
               "-fno-color-diagnostics"] + flags + [file_name]
    process = subprocess.Popen(command, cwd=directory,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True,
                               errors="replace")
    counts = {}
    current = None
    has_body = False
    gotos = 0
    switch_count = 0

    def finish():
        if current is not None and has_body:
            counts[current] = counts.get(current, 0) + gotos
            if switches is not None:
                switches[current] = switches.get(current, 0) + switch_count

    for line in process.stdout:
        top = TOP_LEVEL.match(line)
        if top:
            finish()
            current, has_body, gotos, switch_count = None, False, 0, 0
            if top.group(1) == "FunctionDecl":
                name = FUNCTION_NAME.search(line)
                current = name.group(1) if name else None
            continue
        if current is None:
            continue
        if line.startswith(("| |-CompoundStmt", "| `-CompoundStmt",
                            "  |-CompoundStmt", "  `-CompoundStmt")):
            has_body = True
        if "-GotoStmt " in line:
            gotos += 1
        if "-SwitchStmt " in line:
            switch_count += 1
    finish()
    process.wait()
    return counts


def compile_object(directory, file_name, flags, compiler, level, out_path):
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    command = [compiler, level, "-g", "-c", "-w",
               "-fno-asynchronous-unwind-tables"] + flags + [file_name, "-o", out_path]
    result = subprocess.run(command, cwd=directory,
                            stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    if result.returncode != 0:
        sys.stderr.write("source_gotos.py: %s %s %s failed: %s\n" %
                         (compiler, level, file_name,
                          result.stderr.strip().splitlines()[:1]))
        return False
    return True


def walk_statements(statements, facts, named):
    """Counts gotos, copied blocks and re-tests of a statement list.

    Iterative: a work list of statement lists and tests, visited in text
    order."""
    work = [("list", statements)]
    while work:
        kind, item = work.pop()
        if kind == "test":
            if "kind" in item and item["kind"] in ("and", "or"):
                for test in reversed(item["tests"]):
                    work.append(("test", test))
            elif "kind" in item and item["kind"] == "not":
                work.append(("test", item["test"]))
            else:
                if item["block"] in named:
                    facts["retests"] += 1
                named.add(item["block"])
                if item.get("runs") and item.get("copy"):
                    facts["copied_blocks"].append(item["block"])
            continue
        if kind == "statement":
            statement = item
            what = statement["kind"]
            if what == "goto":
                facts["gotos"] += 1
            elif what in ("block", "return") and statement.get("copy"):
                facts["copied_blocks"].append(statement.get("block"))
            later = []
            if what == "if" and in_own_check(statement):
                facts["inside_check"] += 1
            if what == "if":
                later = [("test", statement["test"]),
                         ("list", statement["then"])]
                for arm in statement.get("else_if", []):
                    later += [("test", arm["test"]), ("list", arm["then"])]
                later.append(("list", statement["else"]))
            elif what == "while":
                later = [("test", statement["test"]),
                         ("list", statement["body"])]
            elif what == "do-while":
                later = [("list", statement["body"]),
                         ("test", statement["test"])]
            elif what == "loop":
                later = [("list", statement["body"])]
            elif what == "switch":
                facts["switches"] += 1
                facts["arms"] += len(statement["cases"])
                facts["unknown_arms"] += sum(
                    1 for case in statement["cases"] if not case["values"])
                later = [("list", case["body"])
                         for case in statement["cases"]]
                if statement.get("default"):
                    later.append(("list", statement["default"]["body"]))
            for entry in reversed(later):
                work.append(entry)
            continue
        for statement in reversed(item):
            work.append(("statement", statement))


def in_own_check(statement):
    """Whether the `if` holds, in one arm, a switch whose default is where
    the if's test sends the other arm: the switch's range check left
    outside it."""
    test = statement["test"]
    if "block" not in test:
        return False
    for inside, other in ((statement["then"], statement["else"]),
                          (statement["else"], statement["then"])):
        switch = next((s for s in inside if s["kind"] == "switch"), None)
        if switch is None or not switch.get("default"):
            continue
        target = switch["default"]["to"]
        if test["to"] == target or (other and other[0].get("block") == target):
            return True
    return False


def routine_facts(routine):
    """Gotos, copied instructions, re-tests, instructions and branching
    blocks of one reported routine of `structure --json`."""
    # A block's instructions: listed (format 3) or counted.
    sizes = {block["id"]: len(block["instructions"])
             if isinstance(block["instructions"], list)
             else block["instructions"] for block in routine["blocks"]}
    successors = {}
    for edge in routine["edges"]:
        successors.setdefault(edge["from"], set()).add(edge["to"])
    facts = {
        "gotos": 0,
        "copied_blocks": [],
        "retests": 0,
        "instructions": sum(sizes.values()),
        "branching": sum(1 for targets in successors.values()
                         if len(targets) > 1),
        "switches": 0,
        "arms": 0,
        "unknown_arms": 0,
        "inside_check": 0,
    }
    if "code" in routine and routine["code"] is not None:
        walk_statements(routine["code"], facts, set())
    else:
        facts["gotos"] = len(routine.get("unstructured_branches") or [])
    facts["copied"] = sum(sizes.get(block, 0)
                          for block in facts.pop("copied_blocks"))
    return facts


def analyse_object(tool, census, path):
    """Per function name, the facts of each routine made from it."""
    result = subprocess.run([tool, "--json", path], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    if not result.stdout:
        return {}
    document = json.loads(result.stdout)
    routines = {}
    for routine in document["routines"]:
        if routine.get("status") != "reported":
            continue
        facts = routine_facts(routine)
        facts["unstructured"] = len(routine.get("unstructured_branches")
                                    or [])
        facts["region"] = facts["gotos"]
        routines.setdefault(routine["name"], []).append(facts)
    if census:
        # The structurer's figures replace the JSON's where both know the
        # routine.
        lines = subprocess.run([census, path], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL,
                               text=True).stdout.splitlines()
        for line in lines:
            fields = line.split("\t")
            if len(fields) != 8 or fields[0] not in routines:
                continue
            facts = routines[fields[0]][0]
            facts["instructions"] = int(fields[1])
            facts["branching"] = int(fields[2])
            facts["gotos"] = int(fields[3])
            facts["copied"] = int(fields[4])
            facts["retests"] = int(fields[5])
            facts["region"] = int(fields[6])
    by_function = {}
    for name, pieces in routines.items():
        by_function.setdefault(name.split(".")[0], []).extend(pieces)
    return by_function


def empty_row():
    return {"functions": 0, "source": 0, "code": 0, "free": 0,
            "free_with": 0, "copied": 0, "instructions": 0, "retests": 0,
            "branching": 0, "unstructured": 0, "region": 0,
            "free_with_before": 0}


def add_function(row, source, pieces):
    row["functions"] += 1
    row["source"] += source
    gotos = sum(piece["gotos"] for piece in pieces)
    row["code"] += gotos
    if source == 0:
        row["free"] += 1
        if gotos:
            row["free_with"] += 1
        if sum(piece["unstructured"] for piece in pieces):
            row["free_with_before"] += 1
    for key in ("copied", "instructions", "retests", "branching",
                "unstructured", "region"):
        row[key] += sum(piece[key] for piece in pieces)


def share(part, whole):
    return "%.1f%%" % (100.0 * part / whole) if whole else "-"


def times(part, whole):
    return "%.2fx" % (part / whole) if whole else "-"


def table_line(label, row):
    return "| %s | %d | %d | %d (%s) | %s | %d (%s) | %d (%s) | %s | %s | %s |" % (
        label, row["functions"], row["source"], row["unstructured"],
        times(row["unstructured"], row["source"]),
        share(row["free_with_before"], row["free"]), row["region"],
        times(row["region"], row["source"]), row["code"],
        times(row["code"], row["source"]),
        share(row["free_with"], row["free"]),
        share(row["copied"], row["instructions"]),
        share(row["retests"], row["branching"]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-j", "--jobs", type=int, default=8)
    parser.add_argument("--cache", default=os.path.join(
        os.environ.get("XDG_CACHE_HOME", os.path.expanduser("~/.cache")),
        "structure-bench"))
    parser.add_argument("--projects", default="")
    parser.add_argument("--configs", default="")
    parser.add_argument("--top", type=int, default=5,
                        help="list this many routines with the most gotos "
                        "per compiler and level")
    parser.add_argument("--details", default="",
                        help="write per function lines to this file")
    parser.add_argument("build_dir", nargs="?", default=os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "build"))
    options = parser.parse_args()
    tool = os.path.join(options.build_dir, "structure")
    census = os.path.join(options.build_dir, "bench", "code_census")
    if not os.access(census, os.X_OK):
        census = None
    if not os.access(tool, os.X_OK):
        sys.exit("source_gotos.py: %s not found; build the project first" %
                 tool)
    projects = [p for p in PROJECTS if not options.projects
                or p["name"] in options.projects.split(",")]
    configs = [c for c in CONFIGS if not options.configs
               or c[0] + c[1] in options.configs.split(",")]

    pool = concurrent.futures.ThreadPoolExecutor(options.jobs)
    units = []  # (project, directory, file, flags)
    for project in projects:
        directory = fetch(project, options.cache)
        for file_name in project["files"]:
            units.append((project, directory, file_name, project["flags"]))

    switches_of = {(u[0]["name"], u[2]): {} for u in units}
    gotos_of = dict(zip(
        [(u[0]["name"], u[2]) for u in units],
        pool.map(lambda u: source_gotos(u[1], u[2], u[3],
                                        switches_of[(u[0]["name"], u[2])]),
                 units)))

    jobs = []
    for compiler, level in configs:
        for project, directory, file_name, flags in units:
            out_path = os.path.join(options.cache, "obj", compiler + level,
                                    project["name"],
                                    file_name.replace(".c", ".o"))
            jobs.append((compiler, level, project["name"], file_name,
                         directory, flags, out_path))

    def run(job):
        compiler, level, name, file_name, directory, flags, out_path = job
        if not compile_object(directory, file_name, flags, compiler, level,
                              out_path):
            return {}
        return analyse_object(tool, census, out_path)

    results = list(pool.map(run, jobs))
    details = open(options.details, "w") if options.details else None
    print("| compiled with | functions | source gotos | unstructured "
          "branches | goto-free with one | region-tree view gotos | "
          "code-view gotos | goto-free with one | copied instructions | "
          "re-tests |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    scanner_rows = []
    top_lines = []
    for compiler, level in configs:
        row, scanners = empty_row(), empty_row()
        ranked = []
        for job, routines in zip(jobs, results):
            if (job[0], job[1]) != (compiler, level):
                continue
            counts = gotos_of[(job[2], job[3])]
            for function in sorted(routines):
                if function not in counts:
                    continue
                source = counts[function]
                target = scanners if source >= SCANNER_GOTOS else row
                add_function(target, source, routines[function])
                ranked.append((-sum(p["gotos"] for p in routines[function]),
                               job[2], function, source))
                if details:
                    details.write("%s%s %s %s %s source %d code %d\n" % (
                        compiler, level, job[2], job[3], function, source,
                        sum(p["gotos"] for p in routines[function])))
        print(table_line("%s %s" % (compiler, level), row))
        ranked.sort()
        top_lines.append("%s %s: %s" % (compiler, level, ", ".join(
            "%s %s %d (source %d)" % (project, function, -gotos, source)
            for gotos, project, function, source in ranked[:options.top])))
        if scanners["functions"]:
            scanner_rows.append(table_line(
                "%s %s, scanners" % (compiler, level), scanners))
    for line in scanner_rows:
        print(line)
    if options.top > 0:
        print()
        print("Routines with the most code-view gotos:")
        for line in top_lines:
            print("- " + line)
    print()
    print("| compiled with | source switches | found as switch | "
          "not in the source | arms `case ?:` | inside own check |")
    print("|---|---|---|---|---|---|")
    for compiler, level in configs:
        row = {"source": 0, "found": 0, "extra": 0, "view": 0, "arms": 0,
               "unknown": 0, "inside": 0}
        for job, routines in zip(jobs, results):
            if (job[0], job[1]) != (compiler, level):
                continue
            counts = switches_of[(job[2], job[3])]
            for function in sorted(routines):
                if function not in counts:
                    continue
                source = counts[function]
                pieces = routines[function]
                view = sum(p["switches"] for p in pieces)
                row["source"] += source
                row["found"] += min(source, view)
                row["extra"] += max(0, view - source)
                row["view"] += view
                row["arms"] += sum(p["arms"] for p in pieces)
                row["unknown"] += sum(p["unknown_arms"] for p in pieces)
                row["inside"] += sum(p["inside_check"] for p in pieces)
                if details and (source or view):
                    details.write("%s%s %s %s %s switches source %d view %d\n"
                                  % (compiler, level, job[2], job[3],
                                     function, source, view))
        print("| %s %s | %d | %d (%s) | %d (%s) | %d of %d (%s) | %d |" % (
            compiler, level, row["source"], row["found"],
            share(row["found"], row["source"]), row["extra"],
            share(row["extra"], row["view"]), row["unknown"], row["arms"],
            share(row["unknown"], row["arms"]), row["inside"]))
    if details:
        details.close()


if __name__ == "__main__":
    main()
