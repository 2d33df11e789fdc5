// ------------------------------------------------------------------------------------------
// The verdict, on a page with annotations: view 4 (the candidates at cand_thres coloured by
// their fate, the annotations missed there), the precision-recall curve with the point of
// cand_thres, the numbers and the table of the missed annotations. The matching is the
// product's (evaluate), stored as each survivor's annotation. It is prefix-closed: the
// candidates at any cand_thres are the first k survivors, matched as in that one pass, so
// every count here is a prefix of it and exact at every slider position.
"use strict";

const NO_ANNOTATION = 0xffffffff;  // a survivor that took no annotation
const MATCHED = [0, 158, 115], UNMATCHED = [213, 94, 0], MISSED = [86, 180, 233];
const MISSED_ROWS = 20;  // rows of the missed table in sight at once
const KEY = [["matched", MATCHED], ["unmatched", UNMATCHED], ["missed", MISSED]];

// The prefixes of one matching of S survivors with A annotations: matchedBefore[k], how many
// of the first k took one; takenBy[j], the survivor that took annotation j (S if none did);
// and order, the annotations by when they are taken, the latest first (those never taken
// first, file order among them), so that the annotations missed at k are its first
// A - matchedBefore[k] entries, whatever k.
function verdictOf(taken, A) {
  const S = taken.length, matchedBefore = new Uint32Array(S + 1);
  const takenBy = new Uint32Array(A).fill(S);
  for (let i = 0; i < S; ++i) {
    const j = taken[i];
    matchedBefore[i + 1] = matchedBefore[i] + (j !== NO_ANNOTATION ? 1 : 0);
    if (j !== NO_ANNOTATION) takenBy[j] = i;
  }
  // Counting by takenBy, from S down: stable, so file order within a count.
  const start = new Uint32Array(S + 2);
  for (let j = 0; j < A; ++j) ++start[S - takenBy[j] + 1];
  for (let t = 1; t <= S + 1; ++t) start[t] += start[t - 1];
  const order = new Uint32Array(A);
  for (let j = 0; j < A; ++j) order[start[S - takenBy[j]]++] = j;
  return { annotations: A, matchedBefore, takenBy, order, poses: null, rows: null,
           averagePrecision: NaN, best: 0 };
}

// Twin of fill_rows' row for the candidates at a cand_thres: the first k survivors. With no
// candidate at all (k = 0, where the metrics have no row) precision is undefined (NaN) and F1
// is 0 with annotations.
function verdictAt(v, k) {
  const total = v.annotations, matched = v.matchedBefore[k];
  const precision = matched / k, recall = total ? matched / total : NaN;
  let f1 = NaN;
  if (total)
    f1 = k === 0 || precision + recall === 0 ? 0
                                              : (2 * precision * recall) / (precision + recall);
  return { candidates: k, matched, unmatched: k - matched, missed: total - matched,
           precision, recall, f1 };
}

// Twin of missed_annotations: those none of the first k survivors took, in file order.
function missedAt(v, k) {
  const missed = [];
  for (let j = 0; j < v.annotations; ++j) if (v.takenBy[j] >= k) missed.push(j);
  return missed;
}

// Twin of fill_rows: a row at the end of each run of equal scores (survivors as the page
// stores them: x, y, z, score, angle), the average precision all-point interpolated over the
// rows (NaN without annotations) and the best F1's row (its ties to the higher cand_thres;
// rows.length when there is none).
function verdictRows(survivors, v) {
  const S = survivors.length / 5, rows = [];
  for (let i = 0; i < S; ++i)
    if (i + 1 === S || !(survivors[5 * (i + 1) + 3] === survivors[5 * i + 3]))
      rows.push(Object.assign(verdictAt(v, i + 1), { cand_thres: survivors[5 * i + 3] }));
  let best = rows.length;
  if (!v.annotations) return { rows, averagePrecision: NaN, best };
  const top = new Float64Array(rows.length);
  for (let k = rows.length - 1, highest = 0; k >= 0; --k)
    top[k] = highest = Math.max(highest, rows[k].precision);
  let ap = 0, previous = 0;
  for (let k = 0; k < rows.length; ++k) {
    ap += (rows[k].recall - previous) * top[k];
    previous = rows[k].recall;
    if (best === rows.length || rows[k].f1 > rows[best].f1) best = k;
  }
  return { rows, averagePrecision: ap, best };
}

// Twin of printf's "%.4f" of a rate (0 to 1, or NaN: ""): the nearest, the even one of two as
// near. toFixed takes the larger of two as near; a rate is halfway between two 4-decimal
// numbers only at an odd multiple of 1/32, where x × 10^4 is exact.
function fixed4(x) {
  if (Number.isNaN(x)) return "";
  const t = x * 1e4, n = Math.floor(t);
  if (t - n === 0.5 && Number.isInteger(x * 32)) return ((n % 2 ? n + 1 : n) / 1e4).toFixed(4);
  return x.toFixed(4);
}

// View 4's colours of the copies, in its display object's order (place_verdict's): the
// candidates' by their fate, then the missed annotations' in file order.
function verdictColours(pg) {
  const v = pg.verdict, k = pg.shown, missed = missedAt(v, k), taken = pg.d.taken;
  const out = new Uint8Array(3 * (k + missed.length));
  for (let i = 0; i < k; ++i) out.set(taken[i] !== NO_ANNOTATION ? MATCHED : UNMATCHED, 3 * i);
  for (let c = 0; c < missed.length; ++c) out.set(MISSED, 3 * (k + c));
  return out;
}

// ------------------------------------------------------------------------------------------
// On the page.

// One instanced human per kind of copy, in the colours given (3 bytes an instance), posed at
// poses (12 floats each) in `order`'s order (or their own).
function verdictFigures(pg, poses, order, n, rgb) {
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", pg.figures.geometry.attributes.position);
  g.setAttribute("color", new THREE.InstancedBufferAttribute(rgb, 3, true));
  const mesh = new THREE.InstancedMesh(g, phong(), Math.max(n, 1));
  mesh.frustumCulled = false;
  mesh.visible = false;
  poseInstances(mesh, poses, order, n);
  mesh.count = 0;
  pg.object.add(mesh);
  return mesh;
}

// The verdict's data, figures, curve and panel, once the drawing is set up; nothing without
// annotations (the tab stays hidden, and view 4 is left out of the fragment).
function setUpVerdict(pg) {
  const d = pg.d, meta = pg.meta.verdict;
  if (!meta) return;
  const A = meta.annotations, S = pg.S, a = d.annotations, v = verdictOf(d.taken, A);
  v.poses = new Float32Array(12 * A);
  for (let j = 0; j < A; ++j)
    v.poses.set(figurePose(a[4 * j], a[4 * j + 1], a[4 * j + 2], a[4 * j + 3]), 12 * j);
  Object.assign(v, verdictRows(d.survivors, v));
  // The product's, which the page's own equals (tests/page).
  v.averagePrecision = Number(meta.averagePrecision);
  pg.verdict = v;
  const fates = new Uint8Array(3 * Math.max(S, 1));
  for (let i = 0; i < S; ++i) fates.set(d.taken[i] !== NO_ANNOTATION ? MATCHED : UNMATCHED, 3 * i);
  const blue = new Uint8Array(3 * Math.max(A, 1));
  for (let j = 0; j < Math.max(A, 1); ++j) blue.set(MISSED, 3 * j);
  pg.fateFigures = verdictFigures(pg, pg.poses, null, S, fates);
  pg.missedFigures = verdictFigures(pg, v.poses, v.order, A, blue);

  const byId = (id) => document.getElementById(id);
  pg.verdictPanel = {
    section: byId("verdict"), list: byId("missed-list"), box: byId("missed-box"),
    height: byId("missed-height"), body: document.querySelector("#missed tbody"),
    point: byId("curve-point"), counts: byId("verdict-counts"), count: byId("missed-count"),
    outputs: ["precision", "recall", "f1", "average-precision"].map(byId), key: byId("key"),
    missed: [], first: -1, rowHeight: 0, headHeight: 0,
  };
  document.querySelector("#views button[data-view='4']").hidden = false;
  document.querySelector("#candidates thead tr").insertAdjacentHTML("beforeend",
                                                                    "<th>annotation</th>");
  drawCurve(pg);
  drawKey(pg.verdictPanel.key);
  const t = meta.tolerance;
  byId("tolerance").textContent = "Matched within " + t.slice(0, 3).join(", ") + " (x, y, z) and " +
      (t[3] === "inf" ? "any heading" : t[3] + " rad of heading") + "; " + A + " annotations.";
}

// Twin of draw_verdict_legend, on a canvas of its own over the view (the scale's canvas is
// cleared at every frame): a framed swatch of each colour under the scale's top margin, as
// wide as its bar, named to its left.
function drawKey(canvas) {
  const g = canvas.getContext("2d"), side = 16, gap = 6;
  const x1 = W - 1 - 12, x0 = x1 - side + 1;
  g.font = "13px sans-serif";
  g.textAlign = "right";
  g.textBaseline = "middle";
  g.lineWidth = 1;
  KEY.forEach(([name, rgb], k) => {
    const y0 = 28 + k * (side + gap);
    g.fillStyle = "rgb(" + rgb.join(",") + ")";
    g.fillRect(x0, y0, side, side);
    g.strokeStyle = g.fillStyle = "#000";
    g.strokeRect(x0 - 0.5, y0 - 0.5, side + 1, side + 1);
    g.fillText(name, x0 - 5, y0 + side / 2);
  });
  canvas.setAttribute("aria-label", "Key: " + KEY.map(([name, rgb]) => name + " rgb(" +
                                                     rgb.join(", ") + ")").join(", "));
}

// View 4's figures: the candidates shown and the missed annotations, and how many of them
// are drawn, the candidates first (as the drawing counts them).
function view4Figures(pg) {
  return { shown: pg.shown + pg.missedShown,
           drawn: pg.drawn + Math.min(pg.missedShown, Math.max(0, pg.figureLimit - pg.drawn)) };
}

// The curve: precision against recall at every row, on 0..1 both ways.
const CURVE = { left: 44, top: 12, side: 200 };

function curveX(recall) {
  return CURVE.left + CURVE.side * recall;
}

function curveY(precision) {
  return CURVE.top + CURVE.side * (1 - precision);
}

function drawCurve(pg) {
  const v = pg.verdict, points = [];
  let last = "";
  if (v.annotations)
    for (const row of v.rows) {
      // A point per tenth of a pixel is all a line of this size shows.
      const p = curveX(row.recall).toFixed(1) + "," + curveY(row.precision).toFixed(1);
      if (p !== last) points.push(p);
      last = p;
    }
  document.getElementById("curve-line").setAttribute("points", points.join(" "));
}

// What a cand_thres shows of the verdict; `recount` when the candidates may have changed.
function showVerdict(pg, recount) {
  const v = pg.verdict, panel = pg.verdictPanel, view4 = pg.state.view === 4;
  panel.section.hidden = panel.list.hidden = panel.key.hidden = !view4;
  if (!recount) return;
  const k = pg.shown, at = verdictAt(v, k);
  pg.missedShown = at.missed;
  [at.precision, at.recall, at.f1, v.averagePrecision].forEach((x, i) => {
    panel.outputs[i].value = fixed4(x);
  });
  const on = k > 0 && v.annotations > 0;
  panel.point.setAttribute("visibility", on ? "visible" : "hidden");
  if (on) {
    panel.point.setAttribute("cx", curveX(at.recall).toFixed(2));
    panel.point.setAttribute("cy", curveY(at.precision).toFixed(2));
  }
  panel.counts.textContent = k + " candidates: " + at.matched + " matched, " + at.unmatched +
                             " unmatched; " + at.missed + " of " + v.annotations +
                             " annotations missed.";
  panel.missed = missedAt(v, k);
  panel.count.textContent = String(panel.missed.length);
  showMissed(pg, true);
}

// The missed table: the box scrolls over a block as high as all its rows; the rows in sight
// alone are in the document. `again` builds them even where the scroll has not moved.
function showMissed(pg, again) {
  const panel = pg.verdictPanel, list = panel.missed, rows = pg.d.annotationRows;
  if (!panel.rowHeight && !panel.list.hidden) {
    panel.body.innerHTML = "<tr><td>0</td></tr>";
    panel.rowHeight = panel.body.rows[0].getBoundingClientRect().height;
    panel.headHeight = panel.body.parentNode.tHead.getBoundingClientRect().height;
    panel.box.style.maxHeight = panel.headHeight + MISSED_ROWS * panel.rowHeight + "px";
    panel.first = -1;
    again = true;
  }
  const h = panel.rowHeight || 20;
  panel.height.style.height = panel.headHeight + Math.min(list.length * h, 1e7) + "px";
  panel.box.style.overflowY = list.length > MISSED_ROWS ? "auto" : "hidden";
  const box = panel.box, maxFirst = Math.max(0, list.length - MISSED_ROWS);
  const maxScroll = box.scrollHeight - box.clientHeight;
  const first = maxScroll > 0 ? Math.min(maxFirst, Math.round((box.scrollTop / maxScroll) *
                                                              maxFirst)) : 0;
  if (!again && first === panel.first) return;
  panel.first = first;
  const parts = [];
  for (let c = first; c < Math.min(list.length, first + MISSED_ROWS); ++c) {
    const j = list[c];
    parts.push('<tr data-j="' + j + (j === pg.selectedMissed ? '" class="selected' : "") +
               '"><td>' + rows[j].split(",").join("</td><td>") + "</td></tr>");
  }
  panel.body.innerHTML = parts.join("");
}

// Scrolls the missed table to annotation j's row if it is missed and out of sight.
function scrollToMissed(pg, j) {
  const panel = pg.verdictPanel, list = panel.missed;
  let c = 0;
  // The list is in file order.
  for (let hi = list.length; c < hi;) {
    const mid = (c + hi) >>> 1;
    if (list[mid] < j) c = mid + 1;
    else hi = mid;
  }
  if (list[c] !== j || (c >= panel.first && c < panel.first + MISSED_ROWS)) return;
  const box = panel.box, maxFirst = Math.max(0, list.length - MISSED_ROWS);
  const first = c < panel.first ? c : c - MISSED_ROWS + 1;
  box.scrollTop = maxFirst > 0 ? ((box.scrollHeight - box.clientHeight) * first) / maxFirst : 0;
  showMissed(pg, true);
}
