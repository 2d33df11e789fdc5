// The page's script parts as the tests load them: in the order script_parts.txt lists them,
// each run as a script of its own in one context, as the page runs them joined.
"use strict";

const fs = require("fs");
const path = require("path");
const vm = require("vm");

const DIR = path.join(__dirname, "..", "..", "src", "io", "html");

function partNames() {
  return fs.readFileSync(path.join(DIR, "script_parts.txt"), "utf8").split(/\s+/).filter(Boolean);
}

function partText(name) {
  return fs.readFileSync(path.join(DIR, name), "utf8");
}

// A context holding the parts up to `last` (the pure ones need no page). `get(expr)` reads a
// name of theirs, constants included.
function loadParts(last) {
  const names = partNames(), context = vm.createContext({});
  for (const name of names.slice(0, names.indexOf(last) + 1))
    vm.runInContext(partText(name), context, { filename: name });
  return { get: (expr) => vm.runInContext(expr, context), context };
}

module.exports = { DIR, partNames, partText, loadParts };
