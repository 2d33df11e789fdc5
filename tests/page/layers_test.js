// The page's script as layers: each part a valid script on its own that names nothing of a
// later part, and one declared state that every part keeps to.
"use strict";

const assert = require("assert/strict");
const { spawnSync } = require("child_process");
const path = require("path");
const test = require("node:test");
const { DIR, partNames, partText } = require("./parts.js");

// The text without comments and string literals, so that a name in either is not a use.
function code(text) {
  return text.replace(/\/\/.*$/gm, "").replace(/"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'/g, '""');
}

// The names a part declares at its top level: functions, and the constants of its
// top-level const statements.
function declared(text) {
  const names = [];
  for (const m of text.matchAll(/^(?:async\s+)?function\s+([\w$]+)/gm)) names.push(m[1]);
  for (const m of code(text).matchAll(/^const (.*)$/gm))
    for (const n of m[1].matchAll(/(?:^|,)\s*([A-Za-z_$][\w$]*)\s*=(?!=|>)/g)) names.push(n[1]);
  return names;
}

// The keys of the object literal whose text starts at `at`, just past its "{".
function literalKeys(text, at) {
  const keys = [];
  let depth = 0, entry = "";
  for (let i = at; depth >= 0 && i < text.length; ++i) {
    const c = text[i];
    if ("([{".includes(c)) ++depth;
    else if (")]}".includes(c)) --depth;
    if (depth < 0 || (depth === 0 && c === ",")) {
      const m = /^\s*([\w$]+)/.exec(entry);
      if (m) keys.push(m[1]);
      entry = "";
    } else {
      entry += c;
    }
  }
  return keys;
}

test("every part is a script of its own", () => {
  for (const name of partNames()) {
    const r = spawnSync(process.execPath, ["--check", path.join(DIR, name)], { encoding: "utf8" });
    assert.equal(r.status, 0, name + ": " + r.stderr);
    assert.match(partText(name), /^"use strict";$/m, name + " is strict on its own");
  }
});

test("no part names a function or constant of a later part", () => {
  const names = partNames(), owner = new Map();
  names.forEach((name, i) => {
    for (const n of declared(partText(name))) {
      assert.ok(!owner.has(n), n + " is declared in " + name + " and in " + names[owner.get(n)]);
      owner.set(n, i);
    }
  });
  assert.ok(owner.has("colorMap") && owner.has("CONTROLS") && owner.has("openPage"));
  names.forEach((name, i) => {
    const text = code(partText(name));
    for (const [n, j] of owner) {
      if (j <= i) continue;
      // A use of the name itself, not a property or method of the same name.
      const use = new RegExp("(?<![\\w$.])" + n.replace("$", "\\$") + "(?![\\w$:])");
      assert.doesNotMatch(text, use, name + " uses " + n + " of the later " + names[j]);
    }
  });
});

test("every field of the page's object is declared once, with a comment", () => {
  const state = partText("state.js");
  const body = state.slice(state.indexOf("Object.seal({"), state.indexOf("});"));
  const fields = new Map();
  for (const line of body.split("\n").slice(1)) {
    const m = /^ {4}([\w$]+):/.exec(line);
    if (!m) continue;
    assert.ok(!fields.has(m[1]), m[1] + " is declared twice");
    assert.match(line, /\/\/ \S/, m[1] + " has its comment");
    fields.set(m[1], line);
  }
  assert.ok(fields.size >= 40, "the declaration was read: " + fields.size + " fields");
  for (const name of partNames()) {
    const text = code(partText(name));
    for (const m of text.matchAll(/\bpg\.([\w$]+)/g))
      assert.ok(fields.has(m[1]), name + " uses pg." + m[1] + ", which is not declared");
    for (const m of text.matchAll(/Object\.assign\(pg, \{/g))
      for (const k of literalKeys(text, m.index + m[0].length))
        assert.ok(fields.has(k), name + " sets pg." + k + ", which is not declared");
  }
});
