// ------------------------------------------------------------------------------------------
// The compare tab (view 5), on a page written with a second model: A's and B's heat maps side
// by side on one colour range, and the difference of their heat values (A − B) on a diverging
// scale, in three viewports of one canvas drawn from one pose, so that turning one turns all.
"use strict";

const COMPARE_VIEWS = 3;  // viewports side by side: A, B, A − B

// The diverging scale: d on -range..range as red, green, blue at out[o..o+2], white at 0,
// fading to pure red at +range (A higher) and pure blue at -range (B higher), in single
// precision; beyond the range, the end's colour. Where range is not above 0 (A and B agree
// everywhere) every value is white.
function divergingColour(d, range, out, o) {
  let r = 255, g = 255, b = 255;
  if (range > 0 && d !== 0) {
    const t = f(d / range), fade = channel(f(255 * f(1 - (t < 0 ? -t : t))));
    if (t > 0) g = b = fade;
    else r = g = fade;
  }
  out[o] = r;
  out[o + 1] = g;
  out[o + 2] = b;
}

// A slot's heat value from its entry; NaN for the entry past the levels (no colour).
function levelValue(levels, e) {
  return e < levels.length ? levels[e] : NaN;
}

// The difference A − B of each slot's heat values (in single precision), NaN where a slot has
// no colour, and the range: the largest |A − B| over the slots `ranges` lists as [start, end).
function heatDifference(levelsA, entryA, levelsB, entryB, ranges) {
  const difference = new Float32Array(entryA.length);
  let range = 0;
  for (const [start, end] of ranges)
    for (let j = start; j < end; ++j) {
      const v = f(levelValue(levelsA, entryA[j]) - levelValue(levelsB, entryB[j]));
      difference[j] = v;
      const a = v < 0 ? -v : v;
      if (a > range) range = a;
    }
  return { difference, range };
}

// max_thres of both heat maps: the larger of A's and B's auto values when max_thres is auto.
function sharedMaxThres(pg) {
  if (!maxAuto(pg)) return pg.state.max;
  const min = pg.state.min, top = pg.compare.maxScore;
  const a = maxThres(pg), b = min > top ? min : top;
  return b > a ? b : a;
}

// The slots each kind of primitive draws (primitiveKinds' ranges).
function paintedRanges(pg) {
  const meta = pg.meta;
  return [[0, meta.faces], [meta.segmentStart, meta.segmentStart + 2 * meta.segments],
          [meta.pointStart, meta.pointStart + meta.points]];
}

// A slot's RGBA values as each kind of primitive takes them (primitiveKinds' layout).
function kindValues(pg, values, per) {
  const d = pg.d, meta = pg.meta, scene = pg.scene, out = [];
  if (scene.nt > 0) out.push(pg.gl2 ? values : cornerValues(d, values, per, true));
  const range = (start, count) => values.subarray(per * start, per * (start + count));
  if (scene.ns > 0) out.push(range(meta.segmentStart, 2 * scene.ns));
  if (scene.np > 0) out.push(range(meta.pointStart, scene.np));
  return out;
}

function setUpCompare(pg) {
  const meta = pg.meta, d = pg.d;
  if (!meta.compare) return;
  document.querySelector("#views button[data-view='5']").hidden = false;
  const canvas = document.getElementById("compare-view");
  const gl = pg.gl2 ? canvas.getContext("webgl2", { alpha: false, antialias: false, depth: true,
                                                    stencil: true, premultipliedAlpha: true,
                                                    preserveDrawingBuffer: false }) : null;
  const renderer = makeRenderer(canvas, gl, COMPARE_VIEWS * W);
  const kinds = primitiveKinds(pg), slots = meta.slots;
  const worlds = [];
  for (let v = 0; v < COMPARE_VIEWS; ++v) {
    const { world, object } = litWorld();
    const rgba = new Uint8Array(4 * slots), meshes = [];
    for (const k of kinds) {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", k.position);
      if (k.index) g.setIndex(k.index);
      const mesh = new k.Kind(g, k.material);
      mesh.frustumCulled = false;
      object.add(mesh);
      meshes.push(mesh);
    }
    worlds.push({ world, object, rgba, meshes });
  }
  const b = { entries: meta.compare.entries, levels: meta.compare.levels };
  pg.compare = {
    canvas, renderer, worlds, legendCanvas: document.getElementById("compare-legend"),
    maxScore: d.maxScoreB, heatA: heatTable(meta, d.levels), heatB: heatTable(b, d.levelsB),
    ...heatDifference(d.levels, d.entry, d.levelsB, d.entryB, paintedRanges(pg)),
    max: NaN, stale: true, draw: drawCompare,
  };
  // The difference does not move with the thresholds: painted once.
  const c = pg.compare, rgba = worlds[2].rgba;
  for (const [start, end] of paintedRanges(pg))
    for (let j = start; j < end; ++j) {
      const v = c.difference[j];
      if (v === v) divergingColour(v, c.range, rgba, 4 * j);
      else rgba.fill(0, 4 * j, 4 * j + 3);
      rgba[4 * j + 3] = 255;
    }
  for (const w of worlds) {
    w.colours = kindValues(pg, w.rgba, 4).map((a) => new THREE.BufferAttribute(a, 4, true));
    w.meshes.forEach((mesh, k) => mesh.geometry.setAttribute("color", w.colours[k]));
  }
}

// The three maps' colours at the thresholds shown, for the next frame of view 5.
function recolourCompare(pg) {
  const c = pg.compare, d = pg.d, min = pg.state.min, max = sharedMaxThres(pg);
  c.max = max;
  const maps = [[c.heatA, d.entry], [c.heatB, d.entryB]];
  maps.forEach(([heat, entry], v) => {
    const w = c.worlds[v];
    colourLevels(heat.values, min, max, heat.bytes);
    paint(heat.table, entry, new Uint32Array(w.rgba.buffer));
    // Into the attributes made once: WebGL2's view the painted slots, WebGL1's hold copies.
    kindValues(pg, w.rgba, 4).forEach((values, k) => {
      const attribute = w.colours[k];
      if (attribute.array.buffer !== values.buffer) attribute.array.set(values);
      attribute.needsUpdate = true;
    });
  });
  c.stale = false;
}

// View 5: each viewport from the pose drawNow has set on the views' object and camera.
function drawCompare(pg) {
  const c = pg.compare, renderer = c.renderer;
  if (c.stale) recolourCompare(pg);
  renderer.setScissorTest(true);
  c.worlds.forEach((w, v) => {
    w.object.matrix.copy(pg.object.matrix);
    w.object.matrixWorldNeedsUpdate = true;
    renderer.setViewport(v * W, 0, W, H);
    renderer.setScissor(v * W, 0, W, H);
    renderer.render(w.world, pg.camera);
  });
  renderer.setScissorTest(false);
  const g = c.legendCanvas.getContext("2d"), min = pg.state.min;
  g.clearRect(0, 0, COMPARE_VIEWS * W, H);
  const labels = ["A: " + heatLegend(g, min, c.max, W - 1 - 12),
                  "B: " + heatLegend(g, min, c.max, 2 * W - 1 - 12),
                  "A − B: " + divergingLegend(g, c.range, 3 * W - 1 - 12)];
  ["A", "B", "A − B"].forEach((name, v) => {
    g.textAlign = "left";
    g.fillText(name, v * W + 12, 16);
  });
  c.legendCanvas.setAttribute("aria-label", labels.join("; "));
}

// The diverging scale's bar, its right edge at x1: +range at the top, -range at the bottom.
function divergingLegend(g, range, x1) {
  const x0 = x1 - 16 + 1, y0 = 28, y1 = H - 1 - 28;
  legendBar(g, x0, x1, y0, y1, (y, c) => {
    const t = f(f(f(y1 - y) / f(y1 - y0)) * 2 - 1);
    divergingColour(f(t * range), range, c, 0);
  });
  g.fillText("+" + gText(range) + " A higher", x0 - 5, y0);
  g.fillText("0", x0 - 5, (y0 + y1) / 2);
  g.fillText("-" + gText(range) + " B higher", x0 - 5, y1);
  return "difference from -" + gText(range) + " (blue, B higher) through 0 (white) to +" +
         gText(range) + " (red, A higher)";
}
