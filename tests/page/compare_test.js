// The compare tab's pure parts: the diverging scale and the difference of two heat maps.
"use strict";

const assert = require("assert/strict");
const test = require("node:test");
const { loadParts } = require("./parts.js");

const parts = loadParts("compare.js");
const divergingColour = parts.get("divergingColour");
const heatDifference = parts.get("heatDifference");

function colour(d, range) {
  const out = [0, 0, 0];
  divergingColour(d, range, out, 0);
  return out;
}

test("the diverging scale: white at 0, red and blue at the ends, symmetric", () => {
  const cases = [
    [0, 1, [255, 255, 255]], [-0, 1, [255, 255, 255]], [1, 1, [255, 0, 0]], [-1, 1, [0, 0, 255]],
    [2, 1, [255, 0, 0]], [-5, 1, [0, 0, 255]], [0.5, 1, [255, 127, 127]],
    [-0.5, 1, [127, 127, 255]], [0.25, 0.5, [255, 127, 127]],
    [3, 0, [255, 255, 255]], [0, 0, [255, 255, 255]], [1, NaN, [255, 255, 255]],
  ];
  for (const [d, range, want] of cases) assert.deepEqual(colour(d, range), want, d + " of " + range);
  // Every step on a sweep: the mirror image of -d's, and never lighter further from 0.
  const range = Math.fround(0.37);
  let last = 255;
  for (let i = 0; i <= 1000; ++i) {
    const d = Math.fround((i / 1000) * range), up = colour(d, range), down = colour(-d, range);
    assert.deepEqual(down, [up[2], up[1], up[0]], "symmetric at " + d);
    assert.equal(up[0], 255);
    assert.equal(up[1], up[2]);
    assert.ok(up[1] <= last, "fades monotonically at " + d);
    last = up[1];
    // The oracle: 255 × (1 − |d| / range) in single precision, truncated.
    const t = Math.fround(d / range);
    assert.equal(up[1], Math.trunc(Math.fround(255 * Math.fround(1 - t))), "at " + d);
  }
});

test("the difference is A − B in single precision over the painted slots, its range the largest", () => {
  // Slots 0-3 faces, 4 a vertex no face took, 5-6 a segment; entry 2 of A and 1 of B are black.
  const levelsA = new Float32Array([0, 0.7, 0.30000001]), levelsB = new Float32Array([0.1]);
  const entryA = new Uint32Array([1, 0, 2, 3, 0, 1, 1]);
  const entryB = new Uint32Array([0, 0, 0, 0, 0, 1, 0]);
  const { difference, range } = heatDifference(levelsA, entryA, levelsB, entryB,
                                               [[0, 4], [5, 7], [7, 7]]);
  const f32 = (x) => new Float32Array([x])[0];
  assert.deepEqual(Array.from(difference.subarray(0, 3)),
                   [f32(f32(0.7) - f32(0.1)), f32(-f32(0.1)), f32(f32(0.30000001) - f32(0.1))]);
  assert.ok(Number.isNaN(difference[3]), "a slot without A's colour");
  assert.equal(difference[4], 0, "a slot no primitive paints is left alone");
  assert.ok(Number.isNaN(difference[5]), "a slot without B's colour");
  assert.equal(difference[6], f32(f32(0.7) - f32(0.1)));
  assert.equal(range, f32(f32(0.7) - f32(0.1)));
  assert.equal(heatDifference(levelsB, new Uint32Array([0, 0]), levelsB, new Uint32Array([0, 0]),
                              [[0, 2]]).range, 0, "the same heat map twice");
});
