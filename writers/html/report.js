// The report page's script: lists the routines in a sortable, filterable
// index and renders a routine's code view, region tree and unstructured
// branches when it is opened. Every text from the data is set as text, never
// as markup; control characters are shown as \xNN.
"use strict";
(function () {
  // ---- Reading the data: the only place that knows its layout. ----
  // The routines are a JSON array with one routine a line. Only the head of
  // each (up to its blocks: name, address, status, error, counts) is read
  // when the page opens; a routine's whole text is read when it is opened.
  const lines = document.getElementById("routines").textContent.split("\n");
  const texts = lines.slice(1, lines.length - 1).map(function (line) {
    return line.endsWith(",") ? line.slice(0, -1) : line;
  });
  const heads = texts.map(function (text) {
    const end = text.indexOf(',"blocks":');
    return JSON.parse(end < 0 ? text : text.slice(0, end) + "}");
  });
  const run = JSON.parse(document.getElementById("run").textContent);

  /// What the index shows of routine `i`.
  function summary(r, i) {
    const c = r.counts;
    return {
      i: i,
      name: r.name === null ? baseName(run.file) : r.name,
      address: r.address === null ? "" : r.address,
      instructions: c[0], blocks: c[1], loops: c[2], switches: c[3],
      gotos: c[4], unresolved: c[5], unstructured: c[6],
      status: r.status,
    };
  }

  /// Everything the view of routine `r` shows.
  function routine(r) {
    const blocks = new Map();
    for (const b of r.blocks) {
      blocks.set(b[0], {
        id: b[0], label: b[1], first: b[2], last: b[3], count: b[4],
        outlined: b[5] === 1,
        instructions: b[6] === "" ? [] : b[6].split("\n").map(function (line) {
          const tab = line.indexOf("\t");
          return [line.slice(0, tab), line.slice(tab + 1)];
        }),
        calls: b[7], unknownTarget: b[8] === 1,
      });
    }
    const tree = function (rows) {
      return rows === null ? [] : rows.map(function (x) {
        return { id: x[0], kind: x[1], name: x[2], parent: x[3], children: x[4] };
      });
    };
    return {
      blocks: blocks,
      error: r.error,
      code: r.code,
      regions: tree(r.regions),
      fragments: r.fragments.map(function (f) { return { entry: f[0], regions: tree(f[1]) }; }),
      unstructured: r.unstructured,
      unresolved: r.unresolved,
    };
  }

  // ---- Small helpers. ----
  function baseName(path) {
    const at = path.lastIndexOf("/");
    return at < 0 ? path : path.slice(at + 1);
  }
  /// `text` with control characters written \xNN.
  function shown(text) {
    return String(text).replace(/[\x00-\x1f\x7f]/g, function (c) {
      return "\\x" + c.charCodeAt(0).toString(16).padStart(2, "0");
    });
  }
  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = shown(text);
    return e;
  }

  const routines = heads.map(summary);
  const byName = new Map();
  routines.forEach(function (r) { if (!byName.has(r.name)) byName.set(r.name, r.i); });

  // ---- Header. ----
  function header() {
    document.title = "structure: " + shown(baseName(run.file));
    document.getElementById("file").textContent = shown(run.file);
    let blocks = 0, gotos = 0, unresolved = 0, unstructured = 0;
    for (const r of routines) {
      blocks += r.blocks; gotos += r.gotos;
      unresolved += r.unresolved; unstructured += r.unstructured;
    }
    const facts = document.getElementById("facts");
    const parts = [];
    if (run.format !== null) parts.push([null, run.format]);
    parts.push([null, "structure " + run.version]);
    parts.push([routines.length, routines.length === 1 ? " routine" : " routines"]);
    parts.push([blocks, " blocks"]);
    parts.push([gotos, " gotos"]);
    parts.push([unresolved, " unresolved jumps"]);
    parts.push([unstructured, " given-up branches"]);
    parts.forEach(function (p, k) {
      if (k > 0) facts.appendChild(document.createTextNode(" \u00b7 "));
      if (p[0] !== null) facts.appendChild(el("b", "", p[0].toLocaleString("en")));
      facts.appendChild(document.createTextNode(shown(p[1])));
    });
    if (run.error !== null) {
      facts.appendChild(document.createTextNode(" \u00b7 "));
      facts.appendChild(el("span", "bad", run.error));
    }
  }

  // ---- The index: sortable by each column, filtered by name. ----
  const rows = document.getElementById("rows");
  const filter = document.getElementById("filter");
  const numeric = { instructions: 1, blocks: 1, loops: 1, switches: 1, gotos: 1 };
  let order = routines.map(function (r) { return r.i; });
  let sortColumn = null, sortDown = false;
  const rowOf = [];

  function index() {
    const fragment = document.createDocumentFragment();
    for (const r of routines) {
      const tr = document.createElement("tr");
      tr.dataset.i = r.i;
      const name = el("td", "nm");
      const a = el("a", "", r.name);
      a.href = "#r" + r.i;
      name.title = shown(r.name);
      name.appendChild(a);
      tr.appendChild(name);
      const address = el("td", "ad", r.address.replace(/^0+(?=.)/, ""));
      address.title = r.address;
      tr.appendChild(address);
      for (const key of ["instructions", "blocks", "loops", "switches", "gotos"])
        tr.appendChild(el("td", "n", r[key]));
      tr.appendChild(el("td", r.status, r.status));
      rowOf.push(tr);
      fragment.appendChild(tr);
    }
    rows.appendChild(fragment);
    rows.addEventListener("click", function (event) {
      const tr = event.target.closest("tr");
      if (tr && event.target.tagName !== "A") open(tr.dataset.i);
    });
    document.querySelector("#routines-index thead").addEventListener("click", function (event) {
      const th = event.target.closest("th");
      if (th) sortBy(th.dataset.column, th);
    });
    filter.addEventListener("input", applyFilter);
    filter.addEventListener("keydown", function (event) {
      if (event.key !== "Enter") return;
      const first = order.find(function (i) { return !rowOf[i].hidden; });
      if (first !== undefined) open(first);
      event.preventDefault();
    });
    applyFilter();
  }

  function compareAddresses(a, b) {
    a = a.replace(/^0+/, "");
    b = b.replace(/^0+/, "");
    return a.length - b.length || (a < b ? -1 : a > b ? 1 : 0);
  }
  function sortBy(column, th) {
    sortDown = sortColumn === column ? !sortDown : false;
    sortColumn = column;
    for (const h of document.querySelectorAll("#routines-index th")) h.className = h.className.replace(/ ?(up|down)/, "");
    th.className += (th.className ? " " : "") + (sortDown ? "down" : "up");
    const key = function (a, b) {
      const x = routines[a][column], y = routines[b][column];
      let c;
      if (numeric[column]) c = x - y;
      else if (column === "address") c = compareAddresses(x, y);
      else c = x < y ? -1 : x > y ? 1 : 0;
      return c || a - b;
    };
    order.sort(function (a, b) { return sortDown ? key(b, a) : key(a, b); });
    const fragment = document.createDocumentFragment();
    for (const i of order) fragment.appendChild(rowOf[i]);
    rows.appendChild(fragment);
  }

  function applyFilter() {
    const wanted = filter.value.toLowerCase();
    let count = 0;
    for (const r of routines) {
      const hide = wanted !== "" && r.name.toLowerCase().indexOf(wanted) < 0;
      if (rowOf[r.i].hidden !== hide) rowOf[r.i].hidden = hide;
      if (!hide) ++count;
    }
    document.getElementById("shown").textContent =
      count === routines.length ? routines.length + " routines" : count + " of " + routines.length + " routines";
  }

  // ---- The routine's view. ----
  const view = document.getElementById("view");
  let current = null; // the open routine's model and its elements by block

  function labelOf(model, id) {
    const b = model.blocks.get(id);
    return b !== undefined && b.label !== "" ? b.label : "#" + id;
  }

  /// Whether test `t` is a leaf (`kind` "leaf", or none in older data).
  function isLeaf(t) {
    return t.kind === undefined || t.kind === "leaf";
  }

  /// Pieces of a condition: strings, and {b: id, copy} for a block a leaf
  /// runs.
  function leafPieces(model, leaf, whole) {
    const text = leaf.text === "" ? labelOf(model, leaf.block) + " -> " + labelOf(model, leaf.to) : leaf.text;
    if (!leaf.runs) return [text];
    const pieces = [{ b: leaf.block, copy: leaf.copy === true }, ", " + text];
    return whole ? pieces : ["("].concat(pieces, [")"]);
  }
  function conditionPieces(model, test) {
    if (isLeaf(test)) return leafPieces(model, test, false);
    if (test.kind === "not")
      return test.test === null ? ["!?"] : ["!"].concat(operandPieces(model, test.test));
    let pieces = [];
    test.tests.forEach(function (t, k) {
      if (k > 0) pieces.push(test.kind === "and" ? " && " : " || ");
      pieces = pieces.concat(operandPieces(model, t));
    });
    return pieces;
  }
  function operandPieces(model, test) {
    const pieces = conditionPieces(model, test);
    if (isLeaf(test) && (test.runs || test.text.indexOf(" ") < 0)) return pieces;
    return ["("].concat(pieces, [")"]);
  }
  function topCondition(model, test) {
    return isLeaf(test) ? leafPieces(model, test, true) : conditionPieces(model, test);
  }

  function renderRoutine(i) {
    const r = routines[i];
    const model = routine(JSON.parse(texts[i]));
    current = { i: i, model: model, placed: new Map(), labels: new Map(), copies: new Map(), target: null, lines: 0 };
    for (const tr of rows.querySelectorAll("tr.open")) tr.classList.remove("open");
    rowOf[i].classList.add("open");
    view.textContent = "";
    view.scrollTop = 0;
    view.appendChild(el("h2", "", r.name));
    const sub = [];
    if (r.address !== "") sub.push("at " + r.address);
    sub.push(r.status, r.instructions + " instructions", r.blocks + " blocks", r.loops + " loops",
      r.switches + " switches", r.gotos + " gotos");
    view.appendChild(el("p", "sub", sub.join(" \u00b7 ")));
    if (model.error !== null) view.appendChild(el("p", "err", "// " + model.error));
    if (model.code !== null) {
      const tools = el("p", "tools");
      const fold = el("button", "", "fold all");
      fold.id = "fold-all";
      const unfold = el("button", "", "unfold all");
      unfold.id = "unfold-all";
      tools.append(fold, unfold);
      fold.addEventListener("click", function () { foldAll(true); });
      unfold.addEventListener("click", function () { foldAll(false); });
      view.appendChild(tools);
      view.appendChild(codeView(model));
    }
    regionTrees(model);
    branches(model);
    performance.mark("routine-shown");
  }

  function foldAll(folded) {
    for (const s of view.querySelectorAll(".code .st")) s.classList.toggle("folded", folded);
  }

  function codeView(model) {
    const pane = el("div", "code");
    pane.id = "code";
    let width = 4;
    model.blocks.forEach(function (b) {
      for (const ins of b.instructions) width = Math.max(width, ins[0].length);
      if (b.first !== null) width = Math.max(width, b.first.length);
    });
    pane.style.setProperty("--aw", (width + 1) + "ch");
    const targets = new Set();
    const scan = [model.code];
    while (scan.length > 0) {
      for (const s of scan.pop()) {
        if (s.kind === "goto") targets.add(s.block);
        for (const key of ["then", "else", "body"]) if (s[key]) scan.push(s[key]);
        if (s.else_if) for (const arm of s.else_if) scan.push(arm.then);
        if (s.kind === "switch") {
          for (const arm of s.cases) scan.push(arm.body);
          if (s.default !== null) scan.push(s.default.body);
        }
      }
    }
    current.targets = targets;
    // Statements are rendered from an explicit stack: a task is a statement
    // or a line of text, each with its depth and the element it goes into.
    const tasks = [];
    const pushList = function (list, depth, into) {
      for (let k = list.length - 1; k >= 0; --k) tasks.push({ s: list[k], d: depth, into: into });
    };
    pushList(model.code, 0, pane);
    while (tasks.length > 0) {
      const task = tasks.pop();
      if (task.open !== undefined) task.open.linesFrom = current.lines - task.heads;
      else if (task.testLines !== undefined) labelTest(task.into, task.d, task.testLines);
      else if (task.close !== undefined) {
        task.close.style.setProperty("--n", current.lines - (task.from === null ? task.close.linesFrom : task.from));
        if (task.into !== undefined) task.into.appendChild(task.close);
      }
      else if (task.s === undefined) {
        const l = line(task.into, task.d, "", task.pieces, false, task.cls);
        if (task.test !== undefined) notePlaced(task.test, l);
      }
      else statement(model, task.s, task.d, task.into, tasks);
    }
    return pane;
  }

  // Indentation stops at 32 levels, as in the --code text; a line nested
  // deeper begins with its level as a comment.
  const indentLimit = 32;
  const indents = [""];
  const depthRules = document.createElement("style");
  document.head.appendChild(depthRules);
  /// The indentation of `depth` levels, and the class that draws its
  /// guides (one rule per depth, made when first needed).
  function indent(depth) {
    depth = Math.min(depth, indentLimit);
    while (indents.length <= depth) {
      const d = indents.length;
      indents.push("    ".repeat(d));
      depthRules.sheet.insertRule(".d" + d + " > .tx { background-size: " + 4 * d + "ch 100%; }", 0);
    }
    return indents[depth];
  }
  /// One line: its address column, a fold marker when `fold` is set, and its
  /// text at `depth` from `pieces` (strings, {b} blocks, {go} gotos,
  /// {kw} keywords, {call} callees).
  function line(into, depth, address, pieces, fold, cls) {
    const l = el("div", "l d" + Math.min(depth, indentLimit) + (cls ? " " + cls : ""));
    ++current.lines;
    if (address !== "") l.appendChild(el("span", "ad", address));
    if (fold) {
      const f = el("span", "fo");
      f.title = "fold";
      l.appendChild(f);
    }
    const tx = el("span", "tx");
    if (depth > 0) tx.appendChild(document.createTextNode(indent(depth)));
    if (depth > indentLimit) tx.appendChild(el("span", "lv", "/* level " + depth + " */ "));
    for (const p of pieces) tx.appendChild(piece(p));
    l.appendChild(tx);
    into.appendChild(l);
    return l;
  }

  function piece(p) {
    if (typeof p === "string") return document.createTextNode(shown(p));
    if (p.kw !== undefined) return el("span", "kw", p.kw);
    if (p.b !== undefined) {
      const s = el("span", "lb", labelOf(current.model, p.b) + (p.copy ? " (copy)" : ""));
      s.dataset.b = p.b;
      let list = current.copies.get(p.b);
      if (list === undefined) current.copies.set(p.b, list = []);
      list.push(s);
      return s;
    }
    if (p.go !== undefined) {
      const a = el("a", "go", labelOf(current.model, p.go));
      a.href = "#r" + current.i + "/" + p.go;
      a.dataset.to = p.go;
      return a;
    }
    if (p.call !== undefined) {
      const callee = byName.get(p.call);
      if (callee === undefined) return document.createTextNode(shown(p.call));
      const a = el("a", "call", p.call);
      a.href = "#r" + callee;
      return a;
    }
    return document.createTextNode("");
  }

  /// A statement that holds others: a wrapper whose first line folds it.
  /// Its count of lines (`--n`) sizes it while it is out of sight and not
  /// laid out. A wrapper made `detached` joins `into` when its task closes
  /// it, after its lines: an element's insertion checks the chain of its
  /// new parent's ancestors, so a tree built from detached pieces costs no
  /// more for deep nesting.
  function wrapper(into, cls, detached) {
    const w = el("div", cls ? "st " + cls : "st");
    if (!detached) into.appendChild(w);
    return w;
  }

  function labelLine(into, depth, id) {
    if (!current.targets.has(id)) return;
    const l = line(into, depth, "", [{ b: id }, ":"]);
    if (!current.labels.has(id)) current.labels.set(id, l);
  }
  /// The lines for the blocks a test runs, in the order it runs them: a
  /// label line for a block a goto names, and the block's line in
  /// parentheses with its instructions, which places the block.
  function labelTest(into, depth, test) {
    const work = [test];
    while (work.length > 0) {
      const t = work.pop();
      if (isLeaf(t)) {
        if (!t.runs) continue;
        if (!t.copy) labelLine(into, depth, t.block);
        blockLine(current.model, into, depth, t.block, t.copy === true, false, true);
        continue;
      }
      const inner = t.kind === "not" ? (t.test === null ? [] : [t.test]) : t.tests;
      for (let k = inner.length - 1; k >= 0; --k) work.push(inner[k]);
    }
  }
  function notePlaced(test, l) {
    const work = [test];
    while (work.length > 0) {
      const t = work.pop();
      if (isLeaf(t)) {
        if (t.runs && !t.copy && !current.placed.has(t.block)) current.placed.set(t.block, l);
        continue;
      }
      for (const inner of t.kind === "not" ? (t.test === null ? [] : [t.test]) : t.tests) work.push(inner);
    }
  }

  /// A block's line, with its instructions folded under it; in
  /// parentheses for a block a condition runs (`tested`). A return's block
  /// repeats a block placed elsewhere, written without "(copy)":
  /// `repeated` keeps it from counting as the placement.
  function blockLine(model, into, depth, id, copy, repeated, tested) {
    const b = model.blocks.get(id);
    const pieces = [tested ? "(" : "", { b: id, copy: copy }];
    if (b !== undefined && b.first !== null)
      pieces.push(" " + b.first + (b.last !== b.first ? ".." + b.last : ""));
    if (b !== undefined) {
      b.calls.forEach(function (name, k) { pieces.push(k === 0 ? " calls " : ", ", { call: name }); });
    }
    if (tested) pieces.push(")");
    const has = b !== undefined && b.instructions.length > 0;
    const w = has ? wrapper(into, "blk") : into;
    if (has) w.style.setProperty("--n", b.instructions.length + 1);
    const l = line(w, depth, b !== undefined && b.first !== null ? b.first : "", pieces, has, tested ? "bl cb" : "bl");
    if (!copy && !repeated && !current.placed.has(id)) current.placed.set(id, l);
    if (has) w.appendChild(instructionLines(b, depth));
  }

  /// A block's instructions as two columns of text, addresses and
  /// instructions, one line each: a few elements for the whole block, so
  /// that a routine of thousands of instructions lays out quickly.
  function instructionLines(b, depth) {
    const box = el("div", "fb ins d" + Math.min(depth, indentLimit));
    current.lines += b.instructions.length;
    box.style.setProperty("--n", b.instructions.length);
    const spaces = indent(depth) + (depth > indentLimit ? "/* level " + depth + " */ " : "") + "  ";
    const ad = el("span", "ad");
    ad.textContent = b.instructions.map(function (ins) { return shown(ins[0]); }).join("\n");
    const tx = el("span", "tx");
    tx.textContent = b.instructions.map(function (ins) { return spaces + shown(ins[1]); }).join("\n");
    box.append(ad, tx);
    return box;
  }

  /// A case value as the --code text writes it: decimal below 0x100 in
  /// magnitude, from there on hexadecimal where its hexadecimal digits hold
  /// more round digits (0 and f) than its decimal digits hold zeros.
  function caseValue(value, signed) {
    const negative = signed && value < 0;
    const magnitude = negative ? -value : value;
    const decimal = String(magnitude);
    const hex = magnitude.toString(16);
    const round = (hex.match(/[0f]/g) || []).length;
    const zeros = (decimal.match(/0/g) || []).length;
    const text = magnitude >= 0x100 && round > zeros ? "0x" + hex : decimal;
    return negative ? "-" + text : text;
  }
  /// The case lines of an arm: each value, a run of three or more
  /// consecutive values as one range.
  function caseLabels(values, signed) {
    const labels = [];
    for (let i = 0; i < values.length;) {
      let j = i;
      while (j + 1 < values.length && values[j + 1] === values[j] + 1) ++j;
      if (j >= i + 2) {
        labels.push([{ kw: "case" }, " " + caseValue(values[i], signed) + " ... " + caseValue(values[j], signed) + ":"]);
        i = j + 1;
      } else {
        labels.push([{ kw: "case" }, " " + caseValue(values[i], signed) + ":"]);
        ++i;
      }
    }
    return labels;
  }

  // The statements that leave the routine, and how each reads.
  const WAYS_OUT = {
    "return": () => [{ kw: "return" }, ";"],
    "tail-call": (t) => [{ kw: "tail call" }, " " + t + ";"],
    "jump-into": (t) => [{ kw: "goto" }, " " + t + ";"],
    "computed-jump": (t) => [{ kw: "goto" }, " " + t + ";"],
    "no-return": (t) => [{ kw: "no return from" }, " " + t + ";"],
    "trap": (t) => [{ kw: "trap" }, " " + t + ";"],
    "falls-off": () => [{ kw: "falls off the end" }, ";"],
  };

  function endsInJump(list) {
    if (list.length === 0) return false;
    const k = list[list.length - 1].kind;
    return k === "break" || k === "continue" || k === "goto" || k in WAYS_OUT;
  }

  /// Renders statement `s` at depth `d` into `into`: its own lines now, its
  /// nested statements as tasks. A compound statement is a wrapper that
  /// folds; past the indentation limit statements are not nested in
  /// wrappers any more (they fold with the statement at the limit), so the
  /// depth of the document stays bounded.
  function statement(model, s, d, into, tasks) {
    const later = [];
    const from = current.lines;
    const flat = d >= indentLimit;
    const open = function () { return flat ? into : wrapper(into, "", true); };
    const close = function (w) { if (!flat) later.push({ close: w, from: from, into: into }); };
    const body = function (list, depth, box) {
      for (const inner of list) later.push({ s: inner, d: depth, into: box });
    };
    const foldBody = function (w) {
      if (flat) return w;
      const box = el("div", "fb");
      w.appendChild(box);
      return box;
    };
    // A line after nested statements: made now inside a wrapper, whose
    // parts keep their order, else as a task after those statements.
    const after = function (w, depth, pieces, test) {
      if (flat) {
        later.push({ pieces: pieces, d: depth, into: w, cls: "end", test: test });
        return;
      }
      const l = line(w, depth, "", pieces, false, "end");
      if (test !== undefined) notePlaced(test, l);
    };
    const head = function (w, pieces) { return line(w, d, "", pieces, !flat); };
    let w;
    switch (s.kind) {
      case "block":
        if (s.copy !== true) labelLine(into, d, s.block);
        blockLine(model, into, d, s.block, s.copy === true);
        break;
      case "if":
        labelTest(into, d, s.test);
        w = open();
        notePlaced(s.test, head(w, [{ kw: "if" }, " ("].concat(topCondition(model, s.test), [") {"])));
        body(s.then, d + 1, foldBody(w));
        for (const arm of s.else_if || []) {
          // An else-if arm begins with the blocks its test runs.
          after(w, d, ["} ", { kw: "else" }, " ", { kw: "if" }, " ("].concat(topCondition(model, arm.test), [") {"]));
          const box = foldBody(w);
          later.push({ testLines: arm.test, d: d + 1, into: box });
          body(arm.then, d + 1, box);
        }
        if (s.else.length > 0) {
          after(w, d, ["} ", { kw: "else" }, " {"]);
          body(s.else, d + 1, foldBody(w));
        }
        after(w, d, ["}"]);
        close(w);
        break;
      case "while":
        labelTest(into, d, s.test);
        w = open();
        notePlaced(s.test, head(w, [{ kw: "while" }, " ("].concat(topCondition(model, s.test), [") {"])));
        body(s.body, d + 1, foldBody(w));
        after(w, d, ["}"]);
        close(w);
        break;
      case "do-while": {
        w = open();
        head(w, [{ kw: "do" }, " {"]);
        const box = foldBody(w);
        body(s.body, d + 1, box);
        // The blocks the test runs close the body; the tail follows them.
        later.push({ testLines: s.test, d: d + 1, into: box });
        later.push({ pieces: ["} ", { kw: "while" }, " ("].concat(topCondition(model, s.test), [");"]), d: d, into: w, cls: "end", test: s.test });
        close(w);
        break;
      }
      case "loop":
        w = open();
        head(w, [{ kw: "while" }, " (", { kw: "true" }, ") {"]);
        body(s.body, d + 1, foldBody(w));
        after(w, d, ["}"]);
        close(w);
        break;
      case "switch": {
        // The blocks that choose the case after the switch's own: its
        // tests and tables, a comment line each.
        for (const id of s.dispatch || []) {
          const b = model.blocks.get(id);
          const pieces = ["// ", { b: id }];
          if (b !== undefined && b.first !== null)
            pieces.push(" " + b.first + (b.last !== b.first ? ".." + b.last : ""));
          line(into, d, "", pieces);
        }
        w = open();
        const chosen = s.expression ? s.expression : s.index === null ? "?" : s.index;
        head(w, [{ kw: "switch" }, " (" + chosen + ") {"]);
        const box = foldBody(w);
        // An arm's lines are its case lines, made here, and those its tasks
        // make later; past the limit they are all tasks.
        const arm = function (heads, list) {
          if (flat || d + 1 >= indentLimit) {
            for (const h of heads) later.push({ pieces: h, d: d + 1, into: box });
            body(list, d + 2, box);
            if (!endsInJump(list)) later.push({ pieces: ["break;"], d: d + 2, into: box });
            return;
          }
          const a = wrapper(box, "arm");
          line(a, d + 1, "", heads[0], true);
          const armBox = foldBody(a);
          for (let k = 1; k < heads.length; ++k) line(armBox, d + 1, "", heads[k]);
          later.push({ open: a, heads: heads.length });
          body(list, d + 2, armBox);
          if (!endsInJump(list)) later.push({ pieces: ["break;"], d: d + 2, into: armBox });
          later.push({ close: a, from: null });
        };
        for (const c of s.cases) {
          const heads = c.values.length === 0 ? [[{ kw: "case" }, " ?:"]] : caseLabels(c.values, s.signed !== false);
          arm(heads, c.body);
        }
        if (s.default !== null) arm([[{ kw: "default" }, ":"]], s.default.body);
        if (flat) later.push({ pieces: ["}"], d: d, into: w, cls: "end" });
        else line(w, d, "", ["}"], false, "end");
        close(w);
        break;
      }
      case "break":
        line(into, d, "", [{ kw: "break" }, ";"]);
        break;
      case "continue":
        line(into, d, "", [{ kw: "continue" }, ";"]);
        break;
      case "goto":
        line(into, d, "", [{ kw: "goto" }, " ", { go: s.block }, ";"]);
        break;
      default:
        if (s.kind in WAYS_OUT) {
          if (s.block !== undefined) blockLine(model, into, d, s.block, s.copy === true, true);
          line(into, d, "", WAYS_OUT[s.kind](s.target === null || s.target === undefined ? "?" : s.target));
        }
        break;
    }
    for (let k = later.length - 1; k >= 0; --k) tasks.push(later[k]);
  }


  /// The region tree of the routine and of each fragment.
  function regionTrees(model) {
    if (model.regions.length === 0) return;
    const names = new Map();
    const all = model.regions.concat.apply(model.regions, model.fragments.map(function (f) { return f.regions; }));
    for (const x of all) names.set(x.id, x.name);
    const tree = function (regions, title) {
      view.appendChild(el("h3", "", title));
      const box = el("div", "tree");
      const depth = new Map();
      for (const x of regions) {
        const d = x.parent === null || !depth.has(x.parent) ? 0 : depth.get(x.parent) + 1;
        depth.set(x.id, d);
        const members = x.children.map(function (c) {
          return names.has(c) && !model.blocks.has(c) ? names.get(c) : labelOf(model, c);
        });
        line(box, d, "", [{ kw: x.kind }, " " + x.name + ": " + members.join(" ")]);
      }
      view.appendChild(box);
    };
    tree(model.regions, "Region tree");
    for (const f of model.fragments) tree(f.regions, "Fragment " + labelOf(model, f.entry));
  }

  function branches(model) {
    view.appendChild(el("h3", "", "Unstructured branches"));
    const list = el("ul", "plain");
    if (model.unstructured.length === 0) list.appendChild(el("li", "hint", "none"));
    for (const pair of model.unstructured) {
      const li = el("li");
      li.append(blockLink(model, pair[0]), " \u2192 ", blockLink(model, pair[1]));
      list.appendChild(li);
    }
    view.appendChild(list);
    if (model.unresolved.length > 0) {
      view.appendChild(el("h3", "", "Unresolved indirect jumps"));
      const jumps = el("ul", "plain");
      for (const j of model.unresolved) jumps.appendChild(el("li", "", j[0] + "  jmp " + j[1]));
      view.appendChild(jumps);
    }
  }
  function blockLink(model, id) {
    if (!current.placed.has(id)) return document.createTextNode(shown(labelOf(model, id)));
    const a = el("a", "go", labelOf(model, id));
    a.href = "#r" + current.i + "/" + id;
    a.dataset.to = id;
    return a;
  }

  /// Shows the line that names block `id` (its label, else its placement),
  /// unfolding what holds it, and marks it.
  function goTo(id) {
    const target = current.labels.get(id) || current.placed.get(id);
    if (target === undefined) return;
    for (let e = target.parentElement; e !== null && e !== view; e = e.parentElement)
      if (e.classList.contains("folded")) e.classList.remove("folded");
    if (current.target !== null) current.target.classList.remove("target");
    target.classList.add("target");
    current.target = target;
    target.scrollIntoView({ block: "center" });
  }

  view.addEventListener("click", function (event) {
    const fold = event.target.closest(".fo");
    if (fold) {
      fold.parentElement.parentElement.classList.toggle("folded");
      return;
    }
    const go = event.target.closest("a.go");
    if (go) {
      event.preventDefault();
      history.replaceState(null, "", go.getAttribute("href"));
      goTo(Number(go.dataset.to));
    }
  });
  let lit = null;
  view.addEventListener("mouseover", function (event) {
    const b = event.target.closest("[data-b]");
    const list = b && current ? current.copies.get(Number(b.dataset.b)) : null;
    if (list === lit) return;
    if (lit) for (const e of lit) e.classList.remove("hl");
    lit = list;
    if (lit) for (const e of lit) e.classList.add("hl");
  });

  // ---- Navigation: #rI opens routine I, #rI/B also shows block B. ----
  function follow() {
    const m = /^#r(\d+)(?:\/(\d+))?$/.exec(location.hash);
    if (m === null || Number(m[1]) >= routines.length) return;
    const i = Number(m[1]);
    if (current === null || current.i !== i) {
      lit = null;
      renderRoutine(i);
    }
    if (m[2] !== undefined) goTo(Number(m[2]));
  }
  /// Opens routine `i` at once; the hash keeps it for the back button.
  function open(i) {
    location.hash = "#r" + i;
    follow();
  }
  window.addEventListener("hashchange", follow);
  document.addEventListener("keydown", function (event) {
    if (event.key !== "/" || event.ctrlKey || event.metaKey || event.altKey) return;
    const t = event.target;
    if (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.isContentEditable) return;
    event.preventDefault();
    filter.focus();
    filter.select();
  });

  header();
  index();
  performance.mark("index-shown");
  follow();
})();
