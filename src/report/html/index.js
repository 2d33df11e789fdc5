// The report's index: the pooled curves drawn, and one cand_thres slider that moves each
// curve's point and recounts every row. Every number comes from integers the report wrote:
// each scene's survivors as the slider's stops where they become candidates, their matched
// flags, and the pooled counts at every stop; the ratios are the same double divisions the
// report makes.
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
  function upTo(values, k) {
    let lo = 0, hi = values.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (values[mid] <= k) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  // The report's numbers: base-64 digits of 5 bits from the lowest, the sixth saying that
  // more follow (put_number in index_page.cpp); flags 6 to a digit (put_flags).
  const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const VALUE = new Int8Array(128).fill(-1);
  for (let i = 0; i < 64; ++i) VALUE[DIGITS.charCodeAt(i)] = i;
  function numbers(text) {
    const out = [];
    let v = 0, scale = 1;
    for (let i = 0; i < text.length; ++i) {
      const d = VALUE[text.charCodeAt(i)];
      v += (d & 31) * scale;
      if (d & 32) {
        scale *= 32;
      } else {
        out.push(v);
        v = 0;
        scale = 1;
      }
    }
    return out;
  }
  function flag(text, i) {
    return (VALUE[text.charCodeAt((i / 6) | 0)] >> (i % 6)) & 1;
  }

  const scenes = data.scenes.map((s) => [s.a, s.b].map((m) => {
    if (!m) return null;
    const steps = numbers(m.p), at = new Uint32Array(m.n), hits = new Uint32Array(m.n + 1);
    let p = 0;
    for (let i = 0; i < m.n; ++i) {
      p += steps[i];
      at[i] = p;
      hits[i + 1] = hits[i] + (m.m.length ? flag(m.m, i) : 0);
    }
    return { at, hits, annotations: s.n };
  }));
  // The pooled candidates and matches at every stop.
  const pooled = data.curves.map((c) => {
    if (!c) return null;
    const steps = numbers(c.points), candidates = new Float64Array(positions);
    const matched = new Float64Array(positions);
    let n = 0, m = 0;
    for (let k = 0; k < positions; ++k) {
      n += steps[2 * k];
      m += steps[2 * k + 1];
      candidates[k] = n;
      matched[k] = m;
    }
    return { candidates, matched, annotations: c.annotations };
  });

  const body = document.querySelector("#scenes tbody");
  const rows = Array.from(body.rows);
  const slider = document.getElementById("cand-thres");
  const shown = document.getElementById("cand-thres-value");

  // Each row's counts and ratios as the slider left them, for the cells and for sorting:
  // a cell is written only when its value changes.
  const live = rows.map(() => new Map());
  const rowIndex = new Map(rows.map((row, r) => [row, r]));
  function setCell(r, column, value, text) {
    const old = live[r].get(column);
    if (old === value || (Number.isNaN(old) && Number.isNaN(value))) return;
    live[r].set(column, value);
    const cell = rows[r].cells[column];
    if (cell.firstChild) cell.firstChild.nodeValue = text;
    else cell.textContent = text;
  }

  function updateRows(k) {
    for (let r = 0; r < rows.length; ++r) {
      for (const j of models) {
        const m = scenes[r][j];
        if (!m) continue;
        const base = 3 + 6 * j, candidates = upTo(m.at, k);
        setCell(r, base, candidates, String(candidates));
        if (m.annotations < 0) continue;
        const matched = m.hits[candidates];
        const p = candidates ? matched / candidates : NaN, q = m.annotations ? matched / m.annotations : NaN;
        setCell(r, base + 1, matched, String(matched));
        setCell(r, base + 2, m.annotations - matched, String(m.annotations - matched));
        setCell(r, base + 3, p, Number.isNaN(p) ? "" : fixed4(p));
        setCell(r, base + 4, q, Number.isNaN(q) ? "" : fixed4(q));
      }
    }
  }

  const points = [];
  const x = (recall) => (50 + 370 * recall).toFixed(2);
  const y = (precision) => (300 - 280 * precision).toFixed(2);

  function drawCurves() {
    const group = document.getElementById("curves");
    const legend = document.getElementById("legend");
    for (const j of models) {
      const c = pooled[j];
      if (!c) continue;
      const line = document.createElementNS(svg, "polyline"), xy = [];
      for (let k = 0; k < positions; ++k) {
        if (!c.candidates[k] || (k && c.candidates[k] === c.candidates[k - 1])) continue;
        xy.push(x(c.annotations ? c.matched[k] / c.annotations : 0) + "," +
                y(c.matched[k] / c.candidates[k]));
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
      const c = pooled[j];
      const precision = document.getElementById("precision" + suffix[j]);
      const recall = document.getElementById("recall" + suffix[j]);
      if (!c) {
        precision.value = recall.value = "";
        continue;
      }
      const candidates = c.candidates[k], matched = c.matched[k];
      const p = candidates ? matched / candidates : null, r = c.annotations ? matched / c.annotations : null;
      precision.value = p === null ? "" : fixed4(p);
      recall.value = r === null ? "" : fixed4(r);
      if (p === null || r === null) {
        points[j].setAttribute("visibility", "hidden");
      } else {
        points[j].setAttribute("visibility", "visible");
        points[j].setAttribute("cx", x(r));
        points[j].setAttribute("cy", y(p));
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

  // A row's value in a column: what the slider left, else the exact value the report wrote.
  function sortKey(row, column) {
    const r = rowIndex.get(row);
    if (live[r].has(column)) {
      const v = live[r].get(column);
      return Number.isNaN(v) ? "" : v;
    }
    const cell = row.cells[column];
    return cell.dataset.value !== undefined ? cell.dataset.value : cell.textContent;
  }

  function sortBy(column, header) {
    const descending = header.getAttribute("aria-sort") === "ascending";
    for (const th of header.parentNode.cells) th.removeAttribute("aria-sort");
    header.setAttribute("aria-sort", descending ? "descending" : "ascending");
    const keyed = Array.from(body.rows, (row, i) => ({ row, i, key: sortKey(row, column) }));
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
