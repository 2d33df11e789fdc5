// ------------------------------------------------------------------------------------------
// The data: one zlib stream, inflated by the browser, and what the views draw from it.
"use strict";

// The blocks as the page writer (write_html) lays them out, each viewed where it lies: the
// scene's slots (page_layout.h), ready for the GPU.
async function readData() {
  const meta = JSON.parse(document.getElementById("meta").textContent);
  // Inflated while the page was read (the markup's script before the data).
  const buffer = await window.ombreloData.done;
  let at = 0;
  const take = (Type, n) => {
    const a = new Type(buffer, at, n);
    at += n * Type.BYTES_PER_ELEMENT;
    return a;
  };
  const d = { meta };
  const head = take(Float32Array, 4);
  d.run = { min: head[0], max: head[1], cand: head[2] };
  d.maxScore = head[3];
  // Every scene vertex is in a slot, some more than once: the scene's box is theirs.
  d.xyz = take(Float32Array, 3 * meta.slots);
  d.humanXyz = take(Float32Array, 3 * meta.humanVertices);
  d.humanCorners = take(Float32Array, 9 * meta.humanTriangles);
  d.survivors = take(Float32Array, 5 * meta.survivors);  // x, y, z, score, angle
  // With annotations: theirs (x, y, z, angle), then each survivor's, NO_ANNOTATION if none.
  const A = meta.verdict ? meta.verdict.annotations : 0;
  d.annotations = take(Float32Array, 4 * A);
  d.taken = take(Uint32Array, meta.verdict ? meta.survivors : 0);
  // With a second model: its highest score, its levels and each slot's entry into them.
  const B = meta.compare;
  d.maxScoreB = B ? take(Float32Array, 1)[0] : 0;
  d.levelsB = take(Float32Array, B ? B.levels : 0);
  d.entryB = take(Uint32Array, B ? meta.slots : 0);
  d.levels = take(Float32Array, meta.levels);
  // Written as differences from the slot before, modulo 2^32 (which a Uint32Array keeps).
  d.index = take(Uint32Array, 3 * meta.triangles);
  for (let i = 1, slots = d.index; i < slots.length; ++i) slots[i] += slots[i - 1];
  d.entry = take(Uint32Array, meta.slots);
  d.colour = take(Uint8Array, 4 * meta.slots);
  d.faceTriangles = take(Uint8Array, meta.faces);
  d.turns = take(Uint8Array, meta.triangles);
  d.rows = new TextDecoder().decode(take(Uint8Array, meta.rowBytes)).split("\n");
  d.rows.length = meta.survivors;
  d.annotationRows = A ? new TextDecoder().decode(take(Uint8Array, meta.verdict.rowBytes))
                             .split("\n") : [];
  d.annotationRows.length = A;
  return d;
}

// The corners of the triangles, for WebGL1 (no flat colours): `per` values a corner, its
// own slot's in the face's order of corners (turned back), or where `flat`, those of the
// slot the triangle takes its colour from.
function cornerValues(d, values, per, flat) {
  const index = d.index, turns = d.turns, out = new values.constructor(per * index.length);
  for (let i = 0; i < index.length; ++i) {
    const t = i - (i % 3), v = flat ? index[t + 2] : index[t + (i - t + 3 - turns[t / 3]) % 3];
    for (let k = 0; k < per; ++k) out[per * i + k] = values[per * v + k];
  }
  return out;
}

// The heat map's colour table: an RGBA word an entry, the levels' worked out at each move
// (recolourHeat), then the black of the primitives that have no colour.
function heatTable(meta, levels) {
  const rows = Math.max(1, Math.ceil(meta.entries / TABLE_WIDTH));
  const bytes = new Uint8Array(4 * TABLE_WIDTH * rows).fill(255);
  if (meta.entries > meta.levels) bytes.fill(0, 4 * meta.levels, 4 * meta.levels + 3);
  return { values: levels, bytes, rows, table: new Uint32Array(bytes.buffer) };
}

// Each entry's colour from the table.
function paint(table, entries, out) {
  for (let i = 0; i < entries.length; ++i) out[i] = table[entries[i]];
}

// The page's data and what is drawn from it, in the page's one object (state.js).
function prepared(d) {
  const meta = d.meta, S = meta.survivors;
  let lowest = 0;
  for (let i = 0; i < S; ++i) if (d.survivors[5 * i + 3] < lowest) lowest = d.survivors[5 * i + 3];
  const poses = new Float32Array(12 * S);
  for (let i = 0, s = d.survivors; i < S; ++i)
    poses.set(figurePose(s[5 * i], s[5 * i + 1], s[5 * i + 2], s[5 * i + 4]), 12 * i);
  const pg = newPage();
  Object.assign(pg, {
    d, meta, n: meta.vertices, S, lowest, poses, heat: heatTable(meta, d.levels),
    scene: { faces: meta.faces, nt: meta.triangles, ns: meta.segments, np: meta.points },
    human: { nt: meta.humanTriangles },
    figureRgb: new Uint8Array(3 * Math.max(S, 1)),
  });
  Object.assign(pg.state, { view: 1, min: d.run.min, max: d.run.max, cand: d.run.cand });
  return pg;
}
