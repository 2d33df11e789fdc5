// ------------------------------------------------------------------------------------------
// The read-only hook for tests and benchmarks: what the page computes and what it gives the
// GPU, read back as a test compares them with ombrelo-render's files.
"use strict";

function base64(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000)
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

// The faces of a view's object in the order a PLY of it lists them (twin of write_ply's
// faces): the scene's triangles and quadrangles, then in views 3 and 4 each shown copy's.
// `scene(j, out, o)` writes face j's colour.
function perFace(pg, view, scene) {
  const faces = pg.meta.faces, humanFaces = pg.meta.humanFaces;
  const figureRgb = view === 4 && pg.verdict ? verdictColours(pg)
                                             : pg.figureRgb.subarray(0, 3 * pg.shown);
  const copies = view >= 3 ? figureRgb.length / 3 : 0;
  const out = new Uint8Array(3 * (faces + copies * humanFaces));
  let o = 0;
  for (let j = 0; j < faces; ++j, o += 3) scene(j, out, o);
  for (let i = 0; i < copies; ++i)
    for (let k = 0; k < humanFaces; ++k) {
      out[o++] = figureRgb[3 * i];
      out[o++] = figureRgb[3 * i + 1];
      out[o++] = figureRgb[3 * i + 2];
    }
  return base64(out);
}

// Face j's slot holds its colour and its heat table entry.
function faceColours(pg, view) {
  const heat = pg.heat, d = pg.d;
  return perFace(pg, view, (j, out, o) => {
    const c = view === 2 ? 4 * d.entry[j] : 4 * j, rgb = view === 2 ? heat.bytes : d.colour;
    out[o] = rgb[c];
    out[o + 1] = rgb[c + 1];
    out[o + 2] = rgb[c + 2];
  });
}

// The same, read from what the GPU is given: the colour of the vertex each of a face's
// triangles ends on (the one WebGL2 takes a flat colour or level from), or of every corner
// in WebGL1; in two passes, the table's colour at that vertex's entry. A face whose
// vertices disagree is given as magenta, which no colour scale has; one not drawn (it
// names a missing vertex) is left black.
function drawnColours(pg, view) {
  const levels = view === 2 && pg.twoPass, heat = pg.heat, faces = pg.meta.faces;
  const mesh = (levels ? pg.levelMeshes : view === 2 ? pg.heatMeshes : pg.plainMeshes)
                   .find((m) => m.isMesh);
  const found = new Uint8Array(4 * faces).fill(0);
  if (mesh) {
    const g = mesh.geometry, index = g.index;
    const c = levels ? g.attributes.entry.array : g.attributes.color.array;
    for (let j = 0, t = 0; j < faces; ++j)
      for (let e = t + pg.d.faceTriangles[j]; t < e; ++t)
        for (let k = index ? 2 : 0; k < 3; ++k) {
          const v = index ? index.array[3 * t + 2] : 3 * t + k;
          const o = levels ? 4 * c[v] : 4 * v;
          const rgb = levels ? heat.bytes.subarray(o, o + 3) : c.subarray(o, o + 3);
          if (found[4 * j + 3] && !rgb.every((x, i) => x === found[4 * j + i]))
            found.set([255, 0, 255], 4 * j);
          else found.set([rgb[0], rgb[1], rgb[2], 1], 4 * j);
        }
  }
  return perFace(pg, view, (j, out, o) => {
    out[o] = found[4 * j];
    out[o + 1] = found[4 * j + 1];
    out[o + 2] = found[4 * j + 2];
  });
}

// The compare tab as it colours the scene's faces (in a PLY's order, as faceColours): A's and
// B's heat maps on the shared range, the difference A − B of each face's heat values, its
// range and its colours; null without a second model.
function compareEntry(pg) {
  const c = pg.compare;
  if (!c) return null;
  if (c.stale) recolourCompare(pg);
  const faces = pg.meta.faces;
  const colours = (rgba) =>
    perFace(pg, 2, (j, out, o) => out.set(rgba.subarray(4 * j, 4 * j + 3), o));
  return { min: pg.state.min, max: c.max, range: c.range,
           difference: Array.from(c.difference.subarray(0, faces)),
           a: colours(c.worlds[0].rgba), b: colours(c.worlds[1].rgba),
           colours: colours(c.worlds[2].rgba) };
}

function hookEntries(pg) {
  return {
    webgl: pg.gl2 ? 2 : 1,
    twoPass: pg.twoPass,
    faceColours: (view) => faceColours(pg, view),
    drawnColours: (view) => drawnColours(pg, view),
    figures: () => Array.from({ length: pg.shown }, (_, i) => ({
      row: pg.d.rows[i], colour: Array.from(pg.figureRgb.subarray(3 * i, 3 * i + 3)) })),
    state: () => ({ view: pg.state.view, min: pg.state.min, max: pg.state.max,
                    cand: pg.state.cand, maxThres: maxThres(pg), selected: pg.selected,
                    drawn: pg.drawn }),
    // Whether the selected figure's outline is drawn, and where (its pose, by rows).
    marker: () => {
      const e = pg.marker.matrix.elements;  // by columns
      return { visible: pg.marker.visible,
               pose: [0, 1, 2].flatMap((r) => [e[r], e[4 + r], e[8 + r], e[12 + r]]) };
    },
    // The verdict as the page shows it: its numbers, the candidates' annotations and the
    // missed annotations' rows, in file order.
    verdict: () => pg.verdict && {
      numbers: pg.verdictPanel.outputs.map((o) => o.value),
      annotations: Array.from(pg.d.taken.subarray(0, pg.shown),
                              (j) => (j === NO_ANNOTATION ? -1 : j)),
      missed: pg.verdictPanel.missed.map((j) => pg.d.annotationRows[j]),
      selectedMissed: pg.selectedMissed },
    compare: () => compareEntry(pg),
    picture: () => picture(pg).toDataURL("image/png"),
    // Draws what is waiting for the next animation frame, then waits for the GPU.
    finish: () => {
      if (pg.pending) drawNow(pg);
      for (const r of pg.compare ? [pg.renderer, pg.compare.renderer] : [pg.renderer]) {
        const gl = r.getContext(), px = new Uint8Array(4);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      }
    },
  };
}
