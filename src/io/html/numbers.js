// The page's script: the three views of one run in WebGL (three.js r111), with live thresholds.
// Every colour is worked out here, in the product's single-precision arithmetic (Math.fround
// after every operation, in colorMap's order), never in a shader, so that a face's colour is
// the byte ombrelo-render --export writes for the same thresholds.
//
// The script is written in layers, joined in the order of script_parts.txt into the page's one
// module script (a module keeps its declarations to itself: nothing but window.ombrelo leaves
// it). Each part is a script of its own that uses only the parts before it. This first one
// holds the constants, the colour scale and the numbers as the command line reads and writes
// them: nothing here touches the page, so Node runs it beside the C++ (tests/page).
"use strict";

const f = Math.fround;
const W = 640, H = 480, FOCALE = 500;
const BACKGROUND = 0xe6e6ff;  // 230, 230, 255: the views' light blue
const TABLE_WIDTH = 4096;     // texels a row of the heat map's colour table

// ------------------------------------------------------------------------------------------
// The colour scale.

// A float channel as an unsigned char takes it: truncated, clamped to 0..255.
function channel(v) {
  if (v >= 255) return 255;
  if (v > 0) return Math.trunc(v);
  return 0;
}

// Twin of colorMap: value's colour on the min..max scale, as red, green, blue at out[o..o+2].
function colorMap(value, min, max, out, o) {
  const d = f(value - min);
  let r = 255, g = 0, b = 0;
  if (d < 0) {
    r = 0;
    b = 144;
  } else {
    const range = f(max - min), q = f(range * 0.25), q2 = f(q + q), q3 = f(q * 3);
    if (d < q) {
      r = 0;
      const rise = f(f(d * 111) / q);
      b = 144 + (rise >= 111 ? 111 : channel(rise));
    } else if (d < q2) {
      r = 0;
      g = channel(f(f(f(d - q) * 255) / q));
      b = 255;
    } else if (d < q3) {
      r = channel(f(f(f(d - q2) * 255) / q));
      g = 255;
      b = 255 - r;
    } else if (d < range) {
      g = channel(f(255 - f(f(f(d - q3) * 255) / q)));
    }
  }
  out[o] = r;
  out[o + 1] = g;
  out[o + 2] = b;
}

// ------------------------------------------------------------------------------------------
// Numbers as the command line reads them (strtod, narrowed to float) and writes them back
// (the shortest text that reads back as the same float).

// Twin of parse_threshold.
function parseThreshold(text) {
  const t = String(text).trim();
  const m = /^[+-]?(inf(inity)?|nan)/i.exec(t);
  if (m) {
    const negative = t[0] === "-";
    if (/^[+-]?nan/i.test(t)) return NaN;
    return negative ? -Infinity : Infinity;
  }
  const v = Number.parseFloat(t);
  return Number.isNaN(v) ? 0 : f(v);
}

// Twin of float_text.
function floatText(v) {
  if (Number.isNaN(v)) return "nan";
  if (v === Infinity) return "inf";
  if (v === -Infinity) return "-inf";
  for (let p = 1; p <= 9; ++p) {
    const s = v.toPrecision(p);
    if (f(Number(s)) === v) return String(Number(s));
  }
  return String(v);
}

// Twin of legend_label: printf's %g, as the legend labels its ends.
function gText(v) {
  if (Number.isNaN(v)) return "nan";
  if (!Number.isFinite(v)) return v > 0 ? "inf" : "-inf";
  if (v === 0) return Object.is(v, -0) ? "-0" : "0";
  const e = Number(v.toExponential(5).split("e")[1]);
  const trim = (s) => (s.indexOf(".") >= 0 ? s.replace(/0+$/, "").replace(/\.$/, "") : s);
  if (e < -4 || e >= 6) {
    const [mantissa, exponent] = v.toExponential(5).split("e");
    const x = Number(exponent);
    return trim(mantissa) + "e" + (x < 0 ? "-" : "+") + String(Math.abs(x)).padStart(2, "0");
  }
  return trim(v.toFixed(5 - e));
}

// A word as a POSIX shell reads it back unchanged.
function shellWord(word) {
  return /^[A-Za-z0-9_./:=+,@%-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}
