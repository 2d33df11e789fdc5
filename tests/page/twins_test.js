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

// The verdict: the page's counts at every prefix of the survivors, from the annotation each
// survivor took in the product's one matching, against evaluate's rows, average precision,
// best row and missed_annotations on the same inputs.
const verdictPart = loadParts("verdict.js");
const verdictOf = verdictPart.get("verdictOf"), verdictAt = verdictPart.get("verdictAt");
const missedAt = verdictPart.get("missedAt"), verdictRows = verdictPart.get("verdictRows");
const fixed4 = verdictPart.get("fixed4"), NO_ANNOTATION = verdictPart.get("NO_ANNOTATION");

// A double_text answer as the number it reads back as.
function rate(text) {
  return text === "nan" ? NaN : Number(text);
}

function sameRate(got, text, what) {
  if (Number.isNaN(rate(text))) assert.ok(Number.isNaN(got), what + " is undefined");
  else assert.equal(got, rate(text), what);
}

test("the verdict at every cand_thres is evaluate's, from each survivor's annotation", () => {
  const next32 = words(25), unit = () => next32() / 2 ** 32;
  // hypotheses, their spread, annotations near survivors, far ones, the heading's tolerance
  const cases = [[0, 100, 0, 3, "0.7853981633974483"], [1, 100, 1, 0, "0.7853981633974483"],
                 [40, 200, 0, 0, "0.7853981633974483"], [80, 300, 30, 10, "0.7853981633974483"],
                 [300, 2000, 120, 40, "inf"], [300, 400, 200, 5, "0.3"]];
  const seen = { matched: 0, unmatched: 0, missed: 0 };
  for (const [count, spread, near, far, angle] of cases) {
    const list = [];
    for (let i = 0; i < count; ++i) {
      // Scores on a grid of eighths: runs of ties, each one metrics row.
      const score = Math.round(unit() * 16) / 8 - 0.5;
      list.push([unit() * spread, 0, unit() * spread, unit() * 6.2, score].map(f));
    }
    list.sort((a, b) => b[4] - a[4]);
    const walked = ask(["survivors 2 8 2 " + list.length]
                       .concat(list.map((h) => h.map(bits).join(" "))));
    const survivors = walked.slice(0, -1).map((line) => line.split(" ").map(fromBits));
    // Annotations about survivors: within the tolerance of 5, 20, 5 on x, y, z or just
    // beyond, at exactly the tolerance, two at the same distance, the heading across 2π.
    const truth = [];
    for (let n = 0; n < near && survivors.length; ++n) {
      const s = survivors[Math.floor(unit() * survivors.length)], kind = n % 5;
      const dx = kind === 0 ? 5 : kind === 1 ? -5.5 : (unit() - 0.5) * 8;
      // kind 2 and 3: a heading a turn away, and one 6.2 away (0.08 across 2π)
      const turn = kind === 2 ? -6.283185307179586 : kind === 3 ? 6.2 : 0;
      truth.push([s[0] + dx, s[1] + (unit() - 0.5) * 30, s[2] + (unit() - 0.5) * 8,
                  s[3] + turn + (kind === 3 ? 0 : (unit() - 0.5) * 1.2)].map(f));
      if (kind === 4) truth.push([s[0] - dx, s[1], s[2], s[3]].map(f));
    }
    for (let n = 0; n < far; ++n) truth.push([1e6 + n, 0, -1e6, 0].map(f));
    const head = ["verdict", "5", "20", "5", angle, survivors.length, truth.length].join(" ");
    const answer = ask([head].concat(survivors.map((h) => h.map(bits).join(" ")),
                                     truth.map((a) => a.map(bits).join(" "))));
    const S = survivors.length, A = truth.length, what = count + " hypotheses, " + A;
    const taken = Uint32Array.from(answer.slice(0, S), (j) => (j === "-1" ? NO_ANNOTATION : j));
    const v = verdictOf(taken, A);
    const R = Number(answer[S].split(" ")[1]), rows = answer.slice(S + 1, S + 1 + R);
    const stored = new Float32Array(5 * S);
    survivors.forEach(([x, y, z, a, score], i) => stored.set([x, y, z, score, a], 5 * i));
    const mine = verdictRows(stored, v);
    assert.equal(mine.rows.length, R, what + ": rows");
    rows.forEach((line, r) => {
      const [cand, candidates, matched, unmatched, missed, p, rc, f1] = line.split(" ");
      const at = verdictAt(v, Number(candidates)), row = mine.rows[r], where = what + ", row " + r;
      assert.equal(bits(row.cand_thres), cand, where + ": cand_thres");
      assert.deepEqual([at.candidates, at.matched, at.unmatched, at.missed],
                       [candidates, matched, unmatched, missed].map(Number), where + ": counts");
      assert.equal(row.candidates, at.candidates, where);
      sameRate(at.precision, p, where + ": precision");
      sameRate(at.recall, rc, where + ": recall");
      sameRate(at.f1, f1, where + ": f1");
    });
    if (R) for (const key in seen) seen[key] += mine.rows[R - 1][key];
    sameRate(mine.averagePrecision, answer[S + 1 + R].split(" ")[1], what + ": AP");
    assert.equal(String(mine.best), answer[S + 2 + R].split(" ")[1], what + ": best row");
    for (let k = 0; k <= S; ++k)
      assert.equal(["missed"].concat(Array.from(missedAt(v, k))).join(" "), answer[S + 3 + R + k],
                   what + ": missed at " + k);
    // The missed at k are the first A - matched of the order the figures are drawn in.
    for (let k = 0; k <= S; ++k) {
      const drawn = Array.from(v.order.subarray(0, A - v.matchedBefore[k]));
      assert.deepEqual(drawn.sort((a, b) => a - b), Array.from(missedAt(v, k)),
                       what + ": the missed figures at " + k);
    }
  }
  // The fixture reaches every fate.
  assert.ok(seen.matched > 50 && seen.unmatched > 50 && seen.missed > 50, JSON.stringify(seen));
});

test("the numbers have printf's 4 decimals", () => {
  const next32 = words(32), values = [0, 1, 0.5, 1 / 3, 2 / 3, 0.99995, 0.00005, NaN];
  for (let j = 0; j <= 64; ++j) values.push(j / 64, j / 32);
  for (let n = 1; n <= 40; ++n) for (let m = 0; m <= n; ++m) values.push(m / n);
  for (let i = 0; i < 2000; ++i) values.push(next32() / 2 ** 32);
  const answers = ask(values.map((x) => "fixed " + String(x)));
  values.forEach((x, i) => {
    assert.equal(fixed4(x), Number.isNaN(x) ? "" : answers[i], "%.4f of " + x);
  });
});
