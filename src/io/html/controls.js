// ------------------------------------------------------------------------------------------
// The controls: the thresholds' sliders and fields, the views' tabs, the address's fragment,
// the table of candidates, the mouse as the viewer reads it, the PNG and the command line.
"use strict";

function setUpControls(pg) {
  const inputs = {};
  for (const row of THRESHOLDS)
    inputs[row.key] = { text: document.getElementById(row.ids[0]),
                        slider: document.getElementById(row.ids[1]) };
  const auto = document.getElementById("max-auto");
  const d = pg.d, values = [pg.lowest, d.maxScore, d.run.min, d.run.max, d.run.cand, 0]
                               .filter((v) => Number.isFinite(v) && v !== -1);
  // Ends on the sliders' grid of 0.001, so that a slider's values are round; a typed value
  // keeps all its digits.
  let lo = Math.floor(Math.min(...values) * 1000) / 1000;
  let hi = Math.ceil(Math.max(...values) * 1000) / 1000;
  if (!(hi > lo)) hi = lo + 1;
  for (const row of THRESHOLDS) {
    inputs[row.key].slider.min = String(lo);
    inputs[row.key].slider.max = String(hi);
  }
  Object.assign(pg, { inputs, auto, tbody: document.querySelector("#rows tbody"),
                      rowsBox: document.getElementById("rows"),
                      rowsHeight: document.getElementById("rows-height"),
                      cost: document.getElementById("cost"),
                      drawAll: document.getElementById("draw-all") });
  // The radius is the page's own, fixed when it was written: a page of another scale's files
  // says so, where a heat map all of one colour would not.
  document.getElementById("heat-radius").textContent =
      "View 2 counts the hypotheses within " + floatText(pg.meta.heatRadius) +
      " scene units of a vertex (--heat-radius).";
  pg.rowsBox.addEventListener("scroll", () => showRows(pg, false));
  pg.drawAll.addEventListener("click", () => {
    pg.figureLimit = pg.S + (pg.verdict ? pg.verdict.annotations : 0);
    showFigures(pg);
    showCost(pg);
    draw(pg);
  });

  for (const row of THRESHOLDS) {
    const i = inputs[row.key];
    i.slider.addEventListener("input", () => apply(pg, { [row.key]: row.parse(i.slider.value) }));
    i.text.addEventListener("change", () => apply(pg, { [row.key]: row.parse(i.text.value) }));
  }
  auto.addEventListener("change", () => apply(pg, { max: auto.checked ? -1 : maxThres(pg) }));
  for (const b of document.querySelectorAll("#views button"))
    b.addEventListener("click", () => apply(pg, { view: Number(b.dataset.view) }));
  window.addEventListener("hashchange", () => apply(pg, fromFragment(location.hash)));
  pg.tbody.addEventListener("click", (e) => {
    const row = e.target.closest("tr");
    if (!row) return;
    select(pg, Number(row.dataset.i), true);
    apply(pg, { view: pg.state.view === 4 ? 4 : 3 });
  });
  if (pg.verdict) {
    const panel = pg.verdictPanel;
    panel.body.addEventListener("click", (e) => {
      const row = e.target.closest("tr");
      if (!row) return;
      selectMissed(pg, Number(row.dataset.j), true);
      apply(pg, { view: 4 });
    });
    panel.box.addEventListener("scroll", () => showMissed(pg, false));
  }
  setUpMouse(pg, pg.canvas);
  if (pg.compare) setUpMouse(pg, pg.compare.canvas);
  setUpButtons(pg);
}

function showControls(pg) {
  const state = pg.state, inputs = pg.inputs;
  for (const row of THRESHOLDS) {
    const i = inputs[row.key], v = row.show(pg);
    if (document.activeElement !== i.text) i.text.value = row.text(v);
    if (Number.isFinite(v)) i.slider.value = String(v);
  }
  pg.auto.checked = maxAuto(pg);
  inputs.max.text.disabled = inputs.max.slider.disabled = maxAuto(pg);
  // "--": a path or a threshold starting with '-' is an argument, never an option. The heat
  // radius the page was written with, when it is not the default.
  const radius = pg.meta.heatRadius;
  const words = ["ombrelo-render"].concat(
      radius !== undefined && radius !== 500 ? ["--heat-radius", String(radius)] : [], ["--"],
      pg.meta.arguments.slice(0, 3).map(shellWord),
                                                THRESHOLDS.map((row) => row.text(state[row.key])));
  document.getElementById("command").value = words.join(" ");
  for (const b of document.querySelectorAll("#views button"))
    b.setAttribute("aria-selected", String(Number(b.dataset.view) === state.view));
  document.getElementById("stage").hidden = state.view === 5;
  document.getElementById("compare-stage").hidden = state.view !== 5;
}

// What changed decides what is recoloured; everything else is drawn again as it was.
// The change without what this page cannot show: view 4 is a view only where there is a
// verdict.
function allowed(pg, change) {
  const absent = (change.view === 4 && !pg.verdict) || (change.view === 5 && !pg.compare);
  return absent ? Object.assign({}, change, { view: undefined }) : change;
}

function apply(pg, given) {
  const change = allowed(pg, given);
  const state = pg.state, changed = CONTROLS.filter((row) => change[row.key] !== undefined);
  for (const row of changed) state[row.key] = change[row.key];
  const t0 = performance.now();
  if (changed.some((row) => row.heat)) {
    recolourHeat(pg);
    // The compare tab's colours, when it is next drawn.
    if (pg.compare) pg.compare.stale = true;
  }
  if (changed.some((row) => row.figures)) {
    recolourFigures(pg);
    if (pg.selected >= pg.shown) select(pg, -1, false);
  }
  const tVerdict = performance.now();
  if (pg.verdict) {
    showVerdict(pg, changed.some((row) => row.verdict));
    if (pg.selectedMissed >= 0 && pg.verdict.takenBy[pg.selectedMissed] < pg.shown)
      selectMissed(pg, -1, false);
  }
  const t1 = performance.now();
  syncTable(pg);
  showCost(pg);
  showControls(pg);
  const wanted = "#" + fragment(state);
  if (location.hash !== wanted) history.replaceState(null, "", wanted);
  const t2 = performance.now();
  // colours: the page's script, of which verdict is the verdict's part.
  pg.hook.timing = { colours: t1 - t0, verdict: t1 - tVerdict, table: t2 - t1, draw: 0 };
  draw(pg);
}

const TABLE_ROWS = 20;  // rows in sight at once

// The table of the shown candidates: the box scrolls over a block as high as all of them
// (up to a height browsers take), the rows in sight alone are in the document.
function syncTable(pg) {
  if (!pg.rowHeight) {
    pg.tbody.innerHTML = "<tr><td>0</td><td>0</td><td>0</td><td>0</td><td>0</td></tr>";
    pg.rowHeight = pg.tbody.rows[0].getBoundingClientRect().height || 20;
    pg.headHeight = pg.tbody.parentNode.tHead.getBoundingClientRect().height;
    pg.rowsBox.style.maxHeight = pg.headHeight + TABLE_ROWS * pg.rowHeight + "px";
  }
  pg.rowsHeight.style.height =
      pg.headHeight + Math.min(pg.shown * pg.rowHeight, 1e7) + "px";
  document.getElementById("shown").textContent = String(pg.shown);
  showRows(pg, true);
}

// The rows the box's scroll has reached; `again` builds them even where they have not moved.
function showRows(pg, again) {
  const box = pg.rowsBox, rows = pg.d.rows, shown = pg.shown;
  const maxFirst = Math.max(0, shown - TABLE_ROWS), maxScroll = box.scrollHeight - box.clientHeight;
  const first = maxScroll > 0 ? Math.min(maxFirst, Math.round((box.scrollTop / maxScroll) *
                                                              maxFirst)) : 0;
  const last = Math.min(shown, first + TABLE_ROWS);
  if (!again && first === pg.tableFirst && last === pg.tableLast) return;
  const parts = [];
  for (let i = first; i < last; ++i)
    parts.push("<tr data-i=\"" + i + (i === pg.selected ? "\" class=\"selected" : "") +
               "\"><td>" + rows[i].split(",").join("</td><td>") + "</td></tr>");
  pg.tbody.innerHTML = parts.join("");
  pg.tableFirst = first;
  pg.tableLast = last;
}

// Scrolls the box to row i if it is out of sight.
function scrollToRow(pg, i) {
  if (i >= pg.tableFirst && i < pg.tableLast) return;
  const box = pg.rowsBox, maxFirst = Math.max(0, pg.shown - TABLE_ROWS);
  const first = i < pg.tableFirst ? i : i - TABLE_ROWS + 1;
  box.scrollTop = maxFirst > 0 ? ((box.scrollHeight - box.clientHeight) * first) / maxFirst : 0;
  showRows(pg, true);
}

// The cost of the figures of the view shown (view 4's on view 4, else view 3's), stated
// before they are drawn: past FIGURE_TRIANGLES, the best figures alone, and a button for all
// of them.
function showCost(pg) {
  const triangles = pg.human.nt, millions = (n) => (n * triangles / 1e6).toFixed(1) + "M";
  const view4 = !!pg.verdict && pg.state.view === 4;
  const { shown, drawn } = view4 ? view4Figures(pg) : { shown: pg.shown, drawn: pg.drawn };
  const name = "View " + (view4 ? 4 : 3), all = drawn === shown;
  const which = view4 ? " (" + pg.shown + " candidates, " + pg.missedShown +
                        " missed annotations)" : "";
  pg.cost.textContent = all
      ? name + " draws " + shown + " figures" + which + " of " + triangles + " triangles: " +
        millions(shown) + " triangles."
      : name + " draws the best " + drawn + " of " + shown + " figures" + which +
        (view4 ? ", the candidates first (" : " (") + millions(drawn) +
        " triangles); all of them would be " + millions(shown) + ".";
  pg.drawAll.hidden = all;
  pg.drawAll.textContent = "Draw all " + shown + " figures";
}

function select(pg, i, centre) {
  const old = pg.tbody.querySelector("tr.selected");
  if (old) old.classList.remove("selected");
  if (i >= 0 && pg.selectedMissed >= 0) selectMissed(pg, -1, false);
  pg.selected = i;
  if (i < 0) return;
  markAt(pg, pg.poses, i);
  scrollToRow(pg, i);
  const row = pg.tbody.querySelector("tr[data-i=\"" + i + "\"]");
  if (row) {
    row.classList.add("selected");
    row.scrollIntoView({ block: "nearest" });
  }
  if (centre) centreOn(pg, i);
  // Drawn marked at once, whatever asked for the selection.
  draw(pg);
}

// The selected figure's outline, at pose i of poses.
function markAt(pg, poses, i) {
  const m = poses.subarray(12 * i, 12 * i + 12), marker = pg.marker;
  marker.matrix.set(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                    0, 0, 0, 1);
  marker.matrixWorldNeedsUpdate = true;
}

// Selects missed annotation j (-1: none), as select does a candidate, in view 4.
function selectMissed(pg, j, centre) {
  const old = pg.verdictPanel.body.querySelector("tr.selected");
  if (old) old.classList.remove("selected");
  if (j >= 0 && pg.selected >= 0) select(pg, -1, false);
  pg.selectedMissed = j;
  if (j < 0) return;
  markAt(pg, pg.verdict.poses, j);
  scrollToMissed(pg, j);
  const row = pg.verdictPanel.body.querySelector('tr[data-j="' + j + '"]');
  if (row) {
    row.classList.add("selected");
    row.scrollIntoView({ block: "nearest" });
  }
  if (centre) centreOn(pg, j, pg.d.annotations, 4);
  draw(pg);
}

// The mouse on a canvas, as the viewer reads it (twin of follow_mouse); on the compare tab's,
// each viewport is read as a view of its own, all of them turning the one pose.
function setUpMouse(pg, canvas) {
  pg.raycaster = new THREE.Raycaster();
  let clicked = false, moved = false, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  function mouse(e) {
    const buttons = e.buttons;
    if (!buttons) return;
    e.preventDefault();
    const r = canvas.getBoundingClientRect();
    const mx = Math.floor(((e.clientX - r.left) * canvas.width) / r.width) % W;
    const my = Math.floor(((e.clientY - r.top) * canvas.height) / r.height);
    if (!clicked) {
      x0 = x1 = mx;
      y0 = y1 = my;
      clicked = true;
      moved = false;
    } else {
      x1 = mx;
      y1 = my;
      if (x1 !== x0 || y1 !== y0) moved = true;
    }
    const p = pose(pg), ctrl = e.ctrlKey;
    if (buttons & 1 && !ctrl) {
      p.m = turned(dragTurn(x0, y0, x1, y1), p.m);
      x0 = x1;
      y0 = y1;
    }
    if (buttons & 2 && !ctrl) {
      p.z -= ((y0 - y1) * FOCALE) / 400;
      x0 = x1;
      y0 = y1;
    }
    if (buttons & 4 || (buttons & 1 && ctrl)) {
      p.x += x1 - x0;
      p.y += y1 - y0;
      x0 = x1;
      y0 = y1;
    }
    if (buttons & 1 && buttons & 2 && !ctrl) pg.poseOf[pg.state.view] = null;
    draw(pg);
  }
  canvas.addEventListener("pointerdown", (e) => {
    canvas.setPointerCapture(e.pointerId);
    mouse(e);
  });
  canvas.addEventListener("pointermove", mouse);
  canvas.addEventListener("pointerup", (e) => {
    if (e.buttons) return mouse(e);
    if (clicked && !moved && e.button === 0 && (pg.state.view === 3 || pg.state.view === 4)) {
      pick(pg, e);
    }
    clicked = false;
    draw(pg);
  });
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    pose(pg).z -= ((e.deltaY < 0 ? 1 : -1) * FOCALE) / 20;
    draw(pg);
  }, { passive: false });
}

// The figure under a click, if any, becomes the selected one.
function pick(pg, e) {
  const r = pg.canvas.getBoundingClientRect();
  const ndc = new THREE.Vector2(((e.clientX - r.left) / r.width) * 2 - 1,
                                -((e.clientY - r.top) / r.height) * 2 + 1);
  pg.object.updateMatrixWorld(true);
  pg.raycaster.setFromCamera(ndc, pg.camera);
  const view4 = pg.state.view === 4;
  const hit = pg.raycaster.intersectObjects(view4 ? [pg.fateFigures, pg.missedFigures]
                                                  : [pg.figures]);
  if (!hit.length) {
    select(pg, -1, false);
    if (view4) selectMissed(pg, -1, false);
  } else if (hit[0].object === pg.missedFigures) {
    selectMissed(pg, pg.verdict.order[hit[0].instanceId], false);
  } else {
    select(pg, hit[0].instanceId, false);
  }
}

// The picture as the PNG has it: the view and its legend.
function picture(pg) {
  drawNow(pg);
  const shown = pg.state.view === 5 ? pg.compare : pg, out = document.createElement("canvas");
  out.width = shown.canvas.width;
  out.height = H;
  const g = out.getContext("2d");
  g.drawImage(shown.canvas, 0, 0);
  g.drawImage(shown.legendCanvas, 0, 0);
  if (pg.verdict && pg.state.view === 4) g.drawImage(pg.verdictPanel.key, 0, 0);
  return out;
}

function setUpButtons(pg) {
  document.getElementById("save").addEventListener("click", () => {
    picture(pg).toBlob((blob) => {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(blob);
      a.download = "view" + pg.state.view + ".png";
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 1000);
    }, "image/png");
  });
  document.getElementById("copy").addEventListener("click", () => {
    const c = document.getElementById("command");
    c.select();
    if (navigator.clipboard) navigator.clipboard.writeText(c.value).catch(() => {});
  });
}
