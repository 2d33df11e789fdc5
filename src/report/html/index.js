// The report's index: the pooled curves drawn, and one cand_thres slider that moves each
// curve's point and recounts every row. Every number comes from integers the report wrote:
// each scene's survivors as positions among the slider's thresholds, their matched flags,
// and the pooled curves' rows; the ratios are the same double divisions the report makes.
(function () {
  "use strict";
  const data = JSON.parse(document.getElementById("report-data").textContent);
  const positions = data.thresholds.length;
  const models = data.b ? [0, 1] : [0];
  const suffix = ["", "-b"];
  const colours = ["rgb(0,114,178)", "rgb(213,94,0)"];
  const names = ["A", "B"];
  const svg = "http://www.w3.org/2000/svg";

  // A ratio with 4 decimals as printf writes it: toFixed rounds a tie up, printf to even, and
  // a ratio of integers meets a tie at 4 decimals only at an odd multiple of 1/32.
  function fixed4(x) {
    const t = x * 32;
    if (Number.isInteger(t) && t % 2 !== 0) {
      const f = Math.floor(x * 1e4);
      return ((f % 2 === 0 ? f : f + 1) / 1e4).toFixed(4);
    }
    return x.toFixed(4);
  }

  // How many of the ascending values are at most k.
  function upTo(values, k, stride) {
    let lo = 0, hi = values.length / stride;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (values[mid * stride] <= k) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  const scenes = data.scenes.map((s) => [s.a, s.b].map((m) => {
    if (!m) return null;
    const n = m.d.length, at = new Uint32Array(n), hits = new Uint32Array(n + 1);
    let p = 0;
    for (let i = 0; i < n; ++i) {
      p += m.d[i];
      at[i] = p;
      hits[i + 1] = hits[i] + (m.m.charCodeAt(i) === 49 ? 1 : 0);
    }
    return { at, hits, annotations: s.n };
  }));

  const body = document.querySelector("#scenes tbody");
  const rows = Array.from(body.rows);
  const slider = document.getElementById("cand-thres");
  const shown = document.getElementById("cand-thres-value");

  function setCell(cell, value) {
    if (value === null) {
      cell.textContent = "";
      delete cell.dataset.value;
    } else {
      cell.textContent = fixed4(value);
      cell.dataset.value = String(value);
    }
  }

  function updateRows(k) {
    for (let r = 0; r < rows.length; ++r) {
      const cells = rows[r].cells;
      for (const j of models) {
        const m = scenes[r][j];
        if (!m) continue;
        const base = 3 + 6 * j, candidates = upTo(m.at, k, 1);
        cells[base].textContent = String(candidates);
        if (m.annotations < 0) continue;
        const matched = m.hits[candidates];
        cells[base + 1].textContent = String(matched);
        cells[base + 2].textContent = String(m.annotations - matched);
        setCell(cells[base + 3], candidates ? matched / candidates : null);
        setCell(cells[base + 4], m.annotations ? matched / m.annotations : null);
      }
    }
  }

  const points = [];
  function drawCurves() {
    const group = document.getElementById("curves");
    const legend = document.getElementById("legend");
    for (const j of models) {
      const c = data.curves[j];
      if (!c) continue;
      const line = document.createElementNS(svg, "polyline");
      const xy = [];
      for (let i = 0; i < c.rows.length; i += 3) {
        const recall = c.annotations ? c.rows[i + 2] / c.annotations : 0;
        xy.push((50 + 370 * recall).toFixed(2) + "," + (300 - 280 * c.rows[i + 2] / c.rows[i + 1]).toFixed(2));
      }
      line.setAttribute("points", xy.join(" "));
      line.setAttribute("class", "curve");
      line.setAttribute("stroke", colours[j]);
      group.appendChild(line);
      const dot = document.createElementNS(svg, "circle");
      dot.setAttribute("r", "5");
      dot.setAttribute("class", "point");
      dot.setAttribute("fill", colours[j]);
      dot.id = "point" + suffix[j];
      group.appendChild(dot);
      points[j] = dot;
      const swatch = document.createElement("span");
      swatch.className = "swatch";
      swatch.style.background = colours[j];
      legend.append(swatch, "model " + names[j]);
    }
  }

  function updateCurves(k) {
    for (const j of models) {
      const c = data.curves[j];
      const precision = document.getElementById("precision" + suffix[j]);
      const recall = document.getElementById("recall" + suffix[j]);
      if (!c) {
        precision.value = recall.value = "";
        continue;
      }
      const row = upTo(c.rows, k, 3) - 1;
      const candidates = row >= 0 ? c.rows[3 * row + 1] : 0, matched = row >= 0 ? c.rows[3 * row + 2] : 0;
      const p = candidates ? matched / candidates : null, r = c.annotations ? matched / c.annotations : null;
      precision.value = p === null ? "" : fixed4(p);
      recall.value = r === null ? "" : fixed4(r);
      if (p === null || r === null) {
        points[j].setAttribute("visibility", "hidden");
      } else {
        points[j].setAttribute("visibility", "visible");
        points[j].setAttribute("cx", (50 + 370 * r).toFixed(2));
        points[j].setAttribute("cy", (300 - 280 * p).toFixed(2));
      }
    }
  }

  // The slider runs from the lowest threshold on the left to the highest on the right.
  function update() {
    const k = positions - 1 - Number(slider.value);
    shown.value = data.thresholds[k];
    updateCurves(k);
    updateRows(k);
  }

  function sortKey(cell) {
    const text = cell.dataset.value !== undefined ? cell.dataset.value : cell.textContent;
    return text;
  }

  function sortBy(column, header) {
    const descending = header.getAttribute("aria-sort") === "ascending";
    for (const th of header.parentNode.cells) th.removeAttribute("aria-sort");
    header.setAttribute("aria-sort", descending ? "descending" : "ascending");
    const keyed = Array.from(body.rows, (row, i) => ({ row, i, key: sortKey(row.cells[column]) }));
    const numeric = column > 0;
    keyed.sort((x, y) => {
      let order;
      if (numeric) {
        const a = x.key === "" ? NaN : Number(x.key), b = y.key === "" ? NaN : Number(y.key);
        if (Number.isNaN(a) || Number.isNaN(b)) order = Number.isNaN(a) - Number.isNaN(b);
        else order = descending ? b - a : a - b;
      } else {
        order = x.key < y.key ? -1 : x.key > y.key ? 1 : 0;
        if (descending) order = -order;
      }
      return order || x.i - y.i;
    });
    for (const k of keyed) body.appendChild(k.row);
  }

  document.querySelectorAll("#scenes thead th").forEach((th, column) => {
    th.addEventListener("click", () => sortBy(column, th));
  });
  slider.min = "0";
  slider.max = String(positions - 1);
  slider.value = String(positions - 1 - data.cand);
  slider.addEventListener("input", update);
  drawCurves();
  update();
  // A read-only hook for tests: the formatter, and that the page has started.
  window.ombreloReport = Object.freeze({ ready: true, fixed4 });
})();
