// ------------------------------------------------------------------------------------------
// The data: one zlib stream, inflated by the browser, and what the views draw from it.
"use strict";

async function readData() {
  const meta = JSON.parse(document.getElementById("meta").textContent);
  const text = document.getElementById("data").textContent.trim();
  let packed;
  if (Uint8Array.fromBase64) {
    packed = Uint8Array.fromBase64(text);
  } else {
    const s = atob(text);
    packed = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) packed[i] = s.charCodeAt(i);
  }
  const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate"));
  const buffer = await new Response(stream).arrayBuffer();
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
  d.xyz = take(Float32Array, 3 * meta.vertices);
  d.weights = take(Float32Array, meta.vertices);
  d.humanXyz = take(Float32Array, 3 * meta.humanVertices);
  d.survivors = take(Float32Array, 5 * meta.survivors);  // x, y, z, score, angle
  // With annotations: theirs (x, y, z, angle), then each survivor's, NO_ANNOTATION if none.
  const A = meta.verdict ? meta.verdict.annotations : 0;
  d.annotations = take(Float32Array, 4 * A);
  d.taken = take(Uint32Array, meta.verdict ? meta.survivors : 0);
  d.indices = take(Uint32Array, meta.indices);
  d.humanIndices = take(Uint32Array, meta.humanIndices);
  d.sizes = take(Uint8Array, meta.primitives);
  d.rgb = take(Uint8Array, 3 * meta.primitives);
  d.humanSizes = take(Uint8Array, meta.humanPrimitives);
  d.rows = new TextDecoder().decode(take(Uint8Array, meta.rowBytes)).split("\n");
  d.rows.length = meta.survivors;
  d.annotationRows = A ? new TextDecoder().decode(take(Uint8Array, meta.verdict.rowBytes))
                             .split("\n") : [];
  d.annotationRows.length = A;
  return d;
}

// Where each primitive's indices start: a point, segment, triangle or quadrangle keeps all
// of them, the other kinds their first three (twin of the page writer's stored_indices).
function offsets(sizes) {
  const start = new Uint32Array(sizes.length + 1);
  for (let p = 0; p < sizes.length; ++p) start[p + 1] = start[p] + (sizes[p] <= 4 ? sizes[p] : 3);
  return start;
}

// Triangles (a quadrangle as 0-1-2 and 0-2-3), segments and points to draw, each with its
// primitive; those naming a missing vertex are left out, as no view could show them.
function drawLists(sizes, start, indices, n) {
  let t = 0, s = 0, q = 0;
  for (let p = 0; p < sizes.length; ++p) {
    if (sizes[p] === 3) ++t;
    else if (sizes[p] === 4) t += 2;
    else if (sizes[p] === 2) ++s;
    else if (sizes[p] === 1) ++q;
  }
  const l = {
    tri: new Uint32Array(3 * t), triPrim: new Uint32Array(t),
    seg: new Uint32Array(2 * s), segPrim: new Uint32Array(s),
    pt: new Uint32Array(q), ptPrim: new Uint32Array(q),
    nt: 0, ns: 0, np: 0,
  };
  const ok = (a) => a < n;
  for (let p = 0; p < sizes.length; ++p) {
    const k = start[p], size = sizes[p];
    if (size === 3 || size === 4) {
      const a = indices[k], b = indices[k + 1], c = indices[k + 2];
      if (!ok(a) || !ok(b) || !ok(c) || (size === 4 && !ok(indices[k + 3]))) continue;
      l.tri.set([a, b, c], 3 * l.nt);
      l.triPrim[l.nt++] = p;
      if (size === 4) {
        l.tri.set([a, c, indices[k + 3]], 3 * l.nt);
        l.triPrim[l.nt++] = p;
      }
    } else if (size === 2) {
      if (!ok(indices[k]) || !ok(indices[k + 1])) continue;
      l.seg.set([indices[k], indices[k + 1]], 2 * l.ns);
      l.segPrim[l.ns++] = p;
    } else if (size === 1) {
      if (!ok(indices[k])) continue;
      l.pt[l.np] = indices[k];
      l.ptPrim[l.np++] = p;
    }
  }
  return l;
}

function positions(list, count, per, xyz) {
  const out = new Float32Array(count * per * 3);
  for (let i = 0; i < count * per; ++i) {
    const v = 3 * list[i];
    out[3 * i] = xyz[v];
    out[3 * i + 1] = xyz[v + 1];
    out[3 * i + 2] = xyz[v + 2];
  }
  return out;
}

// Faces drawn from shared vertices, each with a flat colour: WebGL2 takes a triangle's flat
// varyings from its last vertex, so face j gets vertex j of its own and its triangles are
// turned (keeping their winding) to end there. A vertex is taken by the first face that can
// use it; a face finding all of its vertices taken gets a copy of one. About one vertex per
// face instead of three. The two triangles of a quadrangle share the face's vertex, so it is
// one they both have (its first or third).
function provokingFaces(tri, triPrim, nt, xyz, n) {
  let faces = 0;
  for (let t = 0; t < nt; ++t) if (t === 0 || triPrim[t] !== triPrim[t - 1]) ++faces;
  const faceOf = new Uint32Array(faces), source = new Uint32Array(faces);
  const slot = new Int32Array(n).fill(-1);
  const index = new Uint32Array(3 * nt);
  for (let t = 0, j = 0; t < nt; ++j) {
    const p = triPrim[t], count = t + 1 < nt && triPrim[t + 1] === p ? 2 : 1, k = 3 * t;
    const a = tri[k], b = tri[k + 1], c = tri[k + 2];
    let u = c;
    if (slot[c] < 0) slot[c] = j;
    else if (slot[a] < 0) slot[u = a] = j;
    else if (count === 1 && slot[b] < 0) slot[u = b] = j;
    faceOf[j] = p;
    source[j] = u;
    for (let i = k; i < k + 3 * count; i += 3) {
      const x = tri[i], y = tri[i + 1], z = tri[i + 2];
      // Vertex numbers for now, to be given their slots below.
      if (z === u) { index[i] = x; index[i + 1] = y; }
      else if (x === u) { index[i] = y; index[i + 1] = z; }
      else { index[i] = z; index[i + 1] = x; }
      index[i + 2] = j;
    }
    t += count;
  }
  // The vertices no face took, after the faces', in the order the triangles first use them.
  let vertices = faces;
  for (let i = 0; i < index.length; ++i) {
    if (i % 3 === 2) continue;
    const v = index[i];
    if (slot[v] < 0) slot[v] = vertices++;
    index[i] = slot[v];
  }
  const position = new Float32Array(3 * vertices);
  const put = (s, v) => {
    position[3 * s] = xyz[3 * v];
    position[3 * s + 1] = xyz[3 * v + 1];
    position[3 * s + 2] = xyz[3 * v + 2];
  };
  for (let j = 0; j < faces; ++j) put(j, source[j]);
  for (let v = 0; v < n; ++v) if (slot[v] >= faces) put(slot[v], v);
  return { index, position, faceOf, faces, vertices };
}

// The distinct heat values of the painted primitives, so that a move works out each colour
// once and the primitives take theirs from a table of RGBA words. Past the levels, the table
// keeps the colours of the primitives the heat map leaves as they are.
function heatLevels(heatValue, painted, rgb) {
  const P = heatValue.length, level = new Uint32Array(P), values = [], seen = new Map();
  let last = NaN, lastLevel = 0;
  for (let p = 0; p < painted; ++p) {
    // NaN is never at least min_thres, and 0 is 0 either way: the same colour. So are -0
    // and 0 (as the per-value cache this replaces took them).
    const v = heatValue[p] === heatValue[p] ? heatValue[p] : 0;
    if (v !== last) {
      let l = seen.get(v);
      if (l === undefined) {
        l = values.length;
        values.push(v);
        seen.set(v, l);
      }
      last = v;
      lastLevel = l;
    }
    level[p] = lastLevel;
  }
  const L = values.length, entries = L + P - painted;
  const rows = Math.max(1, Math.ceil(entries / TABLE_WIDTH));
  const bytes = packed(rgb, L, painted, P, TABLE_WIDTH * rows);
  for (let p = painted; p < P; ++p) level[p] = L + p - painted;
  return { level, values: Float32Array.from(values), bytes, rows,
           table: new Uint32Array(bytes.buffer) };
}

// RGBA bytes: `skip` entries left for the caller, then the colours of primitives from..to;
// `size` entries in all.
function packed(rgb, skip, from, to, size = skip + to - from) {
  const bytes = new Uint8Array(4 * size).fill(255);
  for (let p = from, o = 4 * skip; p < to; ++p, o += 4) {
    bytes[o] = rgb[3 * p];
    bytes[o + 1] = rgb[3 * p + 1];
    bytes[o + 2] = rgb[3 * p + 2];
  }
  return bytes;
}

// Each entry's colour from the table, over the `per` vertices that draw it.
function paint(table, entries, per, out) {
  if (per === 1) {
    for (let i = 0; i < entries.length; ++i) out[i] = table[entries[i]];
    return;
  }
  for (let i = 0, o = 0; i < entries.length; ++i) {
    const c = table[entries[i]];
    for (let k = 0; k < per; ++k) out[o++] = c;
  }
}

// A face's heat value at any min_thres: the largest weight of its first three indices,
// kept where it is at least min_thres. Twin of colour_by_weights' weight of a primitive.
function heatValues(d, start) {
  const P = d.meta.primitives, n = d.meta.vertices;
  const heatValue = new Float32Array(P);
  for (let p = 0; p < P; ++p) {
    let m = 0, first = true;
    const e = Math.min(start[p] + 3, start[p + 1]);
    for (let k = start[p]; k < e; ++k) {
      const i = d.indices[k];
      if (i >= n) continue;
      if (first || d.weights[i] > m) m = d.weights[i];
      first = false;
    }
    heatValue[p] = m;
  }
  return heatValue;
}

// The page's data and what is drawn from it, in the page's one object (state.js).
function prepared(d) {
  const meta = d.meta, n = meta.vertices;
  const start = offsets(d.sizes), humanStart = offsets(d.humanSizes);
  const P = meta.primitives, S = meta.survivors;
  const heat = heatLevels(heatValues(d, start), Math.min(P, meta.colours), d.rgb);
  let lowest = 0;
  for (let i = 0; i < S; ++i) if (d.survivors[5 * i + 3] < lowest) lowest = d.survivors[5 * i + 3];
  const poses = new Float32Array(12 * S);
  for (let i = 0, s = d.survivors; i < S; ++i)
    poses.set(figurePose(s[5 * i], s[5 * i + 1], s[5 * i + 2], s[5 * i + 4]), 12 * i);
  const pg = newPage();
  Object.assign(pg, {
    d, meta, n, P, S, lowest, poses, heat,
    scene: drawLists(d.sizes, start, d.indices, n),
    human: drawLists(d.humanSizes, humanStart, d.humanIndices, meta.humanVertices),
    plainTable: new Uint32Array(packed(d.rgb, 0, 0, P).buffer),
    figureRgb: new Uint8Array(3 * Math.max(S, 1)),
  });
  Object.assign(pg.state, { view: 1, min: d.run.min, max: d.run.max, cand: d.run.cand });
  return pg;
}
