// The page's pure script beside the C++ it mirrors, on the same inputs: the colour scale, the
// number rule, the legend's labels, max_thres's auto value and the prefix of survivors that
// cand_thres shows. The C++ side is ombrelo_page_twins (page_twins.cpp), named on the command
// line. The fragment has no twin: its table of cases is here too.
//     node twins_test.js path/to/ombrelo_page_twins
"use strict";

const assert = require("assert/strict");
const { spawnSync } = require("child_process");
const test = require("node:test");
const { loadParts } = require("./parts.js");

const TWINS = process.argv[2];
const page = loadParts("settings.js");
const f = Math.fround;
const colorMap = page.get("colorMap"), parseThreshold = page.get("parseThreshold");
const floatText = page.get("floatText"), gText = page.get("gText");
const maxThres = page.get("maxThres"), countShown = page.get("countShown");
const fragment = page.get("fragment"), fromFragment = page.get("fromFragment");

// The C++ answers to queries, one line each (page_twins.cpp lists them).
function ask(lines) {
  const r = spawnSync(TWINS, { input: lines.join("\n") + "\n", encoding: "utf8",
                               maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, "ombrelo_page_twins failed: " + r.stderr);
  return r.stdout.split("\n").slice(0, -1);
}

const word = new DataView(new ArrayBuffer(4));
function bits(v) {
  word.setFloat32(0, v);
  return word.getUint32(0).toString(16).padStart(8, "0");
}
function fromBits(hex) {
  word.setUint32(0, Number.parseInt(hex, 16));
  return word.getFloat32(0);
}
// The float after v, towards +infinity (v finite).
function next(v, step = 1) {
  word.setFloat32(0, v);
  const b = word.getUint32(0);
  word.setUint32(0, v === 0 ? (step > 0 ? 1 : 0x80000001) : (v > 0) === (step > 0) ? b + 1 : b - 1);
  return word.getFloat32(0);
}

// A fixed-seed generator of 32-bit words (xorshift), so that a failure can be run again.
function words(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

test("the colour scale gives colorMap's bytes", () => {
  // (min, max) pairs that put one of the crafted page fixture's values on a point where a band's
  // formula is an exact integer, one pair per band (blue rising, green rising, red rising,
  // green falling): rounding once in double there lands on the other side of the integer.
  const pairs = [[-0.2, 1], [-0.95, 0.55], [-0.55, 0.3], [-0.2, 0.65], [0, 0.75],
                 // the ordinary, the empty and the upside-down ranges, and ones far from 1
                 [0, 1], [0.8, 0.8], [0.9, 0.2], [-0.5, -0.3], [1e-30, 3e-30], [-1e30, 1e30],
                 [0.1, 0.1000001], [0, Infinity], [-Infinity, 0], [NaN, 1], [0, NaN]];
  const queries = [], cases = [];
  for (const [a, b] of pairs) {
    const min = f(a), max = f(b), r = f(max - min), q = f(r * 0.25);
    const values = [0, -0, 0.35, -0.25, 0.3, 0.5, 0.8, 0.95, -0.6, NaN, Infinity, -Infinity];
    for (const k of [0, 1, 2, 3, 4]) {
      const edge = f(min + f(q * k));
      if (Number.isFinite(edge)) values.push(edge, next(edge, 1), next(edge, -1));
    }
    const lo = Number.isFinite(r) ? min - 0.25 * r : -2, span = Number.isFinite(r) ? 1.5 * r : 4;
    for (let i = 0; i <= 2000; ++i) values.push(f(lo + (span * i) / 2000));
    for (const v of values) {
      queries.push("colour " + [min, max, f(v)].map(bits).join(" "));
      cases.push([min, max, f(v)]);
    }
  }
  const answers = ask(queries), out = [0, 0, 0];
  cases.forEach(([min, max, v], i) => {
    colorMap(v, min, max, out, 0);
    assert.equal(out.join(" "), answers[i], "colorMap(" + v + ", " + min + ", " + max + ")");
  });
});

test("thresholds are read as strtod reads them, narrowed to float", () => {
  const texts = ["0.2", "-1", " 0.5", "\t7", "+.5e-3x", "0.5abc", "abc", "", "-", ".", "1e",
                 "1e+", "0,2", "1e40", "-1e40", "1e-46", "1.4e-45", "-0", "3.4028236e38",
                 "inf", "INF", "Inf", "-inf", "+Inf", "infinity", "INFINITY", "-Infinity",
                 "infinit", "infx", "nan", "NaN", "NAN", "-nan", "nan(123)", "nanx", "in", "na",
                 // hexadecimal, as strtod reads it; a space strtod does not skip
                 "0x10", "0X1P3", "-0x1.8p1", "0x.8", "+0xAbC.dEp-7", "0x", "0xg", "0x.",
                 "0x1p", "0x1p+", "0x1p-150", "0x1.fffffep127", "0x1.ffffffp127", "0x1p200",
                 "0x123456789abcdef123p-40", "\u00a01", " \v2", "\f-3"];
  const answers = ask(texts.map((t) => "threshold " + t));
  texts.forEach((t, i) => {
    const want = fromBits(answers[i]), got = parseThreshold(t);
    // NaN's sign and payload are not the command line's business; being NaN is.
    if (Number.isNaN(want)) assert.ok(Number.isNaN(got), JSON.stringify(t) + " is NaN");
    else assert.equal(bits(got), answers[i], JSON.stringify(t));
  });
});

test("numbers are written as float_text writes them, labels as %g", () => {
  const next32 = words(20240611), values = [0, -0, 1, -1, 0.1, 0.35, 1e-45, 3.4028235e38,
                                             Infinity, -Infinity, NaN, 123456789, 1e-5, 1e-4];
  for (let i = 0; i < 3000; ++i) {
    const v = fromBits(next32().toString(16));
    if (!Number.isNaN(v)) values.push(v);
  }
  const texts = ask(values.map((v) => "text " + bits(v)));
  const labels = ask(values.map((v) => "label " + bits(v)));
  values.forEach((v, i) => {
    assert.equal(floatText(f(v)), texts[i], "float_text of " + bits(v));
    assert.equal(gText(f(v)), labels[i], "%g of " + bits(v));
  });
});

test("max_thres given as -1 is resolve_max_thres'", () => {
  const cases = [];
  for (const min of [0, 0.2, 0.9, -0.5, NaN, Infinity])
    for (const max of [-1, next(-1, 1), next(-1, -1), 0.5, NaN])
      for (const top of [0, 0.75, NaN]) cases.push([min, max, top].map(f));
  const answers = ask(cases.map((c) => "max " + c.map(bits).join(" ")));
  cases.forEach(([min, max, top], i) => {
    const got = maxThres({ state: { min, max }, d: { maxScore: top } });
    assert.equal(bits(got), answers[i], "min " + min + ", max " + max + ", top " + top);
  });
});

test("at every cand_thres the figures shown are the candidates select_candidates keeps", () => {
  const next32 = words(7), unit = () => next32() / 2 ** 32;
  for (const [count, spread, ties] of [[0, 100, false], [1, 100, false], [60, 300, true],
                                       [400, 2000, true], [400, 100, false]]) {
    // Clusters within the suppression's reach, tied scores, and a NaN score that ends the walk.
    const list = [];
    for (let i = 0; i < count; ++i) {
      const score = ties ? Math.round(unit() * 8) / 8 - 0.25 : unit() * 2 - 0.5;
      list.push([unit() * spread, 0, unit() * spread, unit() * 6, score].map(f));
    }
    list.sort((a, b) => b[4] - a[4]);
    if (count > 10) list.splice(count - 5, 0, [0, 0, 0, 0, NaN]);
    const head = "10 40 10 " + list.length;
    const rows = list.map((h) => h.map(bits).join(" "));
    const walked = ask(["survivors " + head].concat(rows));
    assert.equal(walked.at(-1), "end");
    // As the page stores them: x, y, z, score, angle.
    const survivors = new Float32Array(5 * (walked.length - 1));
    walked.slice(0, -1).forEach((line, i) => {
      const [x, y, z, angle, score] = line.split(" ").map(fromBits);
      survivors.set([x, y, z, score, angle], 5 * i);
    });
    const thresholds = [-Infinity, Infinity, NaN, 0, -0.25, 2];
    for (let i = 0; i < survivors.length; i += 5)
      thresholds.push(survivors[i + 3], next(survivors[i + 3], 1), next(survivors[i + 3], -1));
    const queries = [];
    for (const c of thresholds) queries.push("candidates " + head + " " + bits(c), ...rows);
    const kept = ask(queries);
    thresholds.forEach((c, i) => {
      assert.equal(String(countShown(survivors, c)), kept[i],
                   count + " hypotheses, cand_thres " + c);
    });
  }
});

test("the fragment: each part its row's, a malformed one left out", () => {
  const cases = [
    ["#view=2&min=0.2&max=-1&cand=0.7", { view: 2, min: f(0.2), max: -1, cand: f(0.7) }],
    ["#cand=0.5&view=3", { cand: 0.5, view: 3 }],
    ["", {}], ["#", {}], ["#view", {}],
    // a view that is not 1, 2 or 3 is left out, whatever else the part says
    ["#view=9", {}], ["#view=", {}], ["#view=0", {}], ["#view=03", {}], ["#view=2.0", {}],
    ["#view=1e0&min=0.5", { min: 0.5 }], ["#view=3&view=x", { view: 3 }],
    ["#view=2&view=1", { view: 1 }],
    // the thresholds as the command line reads them
    ["#min=INF&max=Inf&cand=NaN", { min: Infinity, max: Infinity, cand: NaN }],
    ["#min=-inf&cand=abc", { min: -Infinity, cand: 0 }],
    ["#min=0.5abc&max=", { min: 0.5, max: 0 }],
    // a stray '%' (not a character's code) leaves that part out, and only that one
    ["#view=2&min=%&cand=0.5", { view: 2, cand: 0.5 }],
    ["#min=%25x%&cand=0.25", { cand: 0.25 }], ["#%=1&view=2", { view: 2 }],
    ["#min=%2D0.5&%76iew=3", { min: -0.5, view: 3 }],
    ["#other=1&max=0.25&=3", { max: 0.25 }],
  ];
  for (const [hash, want] of cases)
    assert.deepEqual({ ...fromFragment(hash) }, want, JSON.stringify(hash));
  // What the page writes reads back as it was.
  for (const state of [{ view: 1, min: f(0.2), max: -1, cand: f(0.7) },
                       { view: 3, min: -Infinity, max: Infinity, cand: NaN },
                       { view: 2, min: f(1e-40), max: f(-3.4e38), cand: -0 }])
    assert.deepEqual({ ...fromFragment("#" + fragment(state)) }, state, fragment(state));
});
