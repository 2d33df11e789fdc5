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

// Twin of parse_threshold: strtod's spellings (C's white space first; decimal, hexadecimal,
// inf, infinity and nan in any case), then narrowed to float; no number at the start is 0.
function parseThreshold(text) {
  const t = String(text).replace(/^[ \t\n\v\f\r]+/, "");
  const m = /^[+-]?(inf(inity)?|nan)/i.exec(t);
  if (m) {
    const negative = t[0] === "-";
    if (/^[+-]?nan/i.test(t)) return NaN;
    return negative ? -Infinity : Infinity;
  }
  const hex = /^([+-]?)0x([0-9a-f]*)(?:\.([0-9a-f]*))?/i.exec(t);
  if (hex && (hex[2] || hex[3])) {
    const digits = hex[2] + (hex[3] || ""), power = /^p([+-]?\d+)/i.exec(t.slice(hex[0].length));
    const e = (power ? Number(power[1]) : 0) - 4 * (hex[3] || "").length;
    // BigInt to double rounds to nearest; the power of two, split, is then exact but at the ends.
    const v = Number(BigInt("0x" + digits)) * 2 ** Math.trunc(e / 2) * 2 ** (e - Math.trunc(e / 2));
    return f(hex[1] === "-" ? -v : v);
  }
  // parseFloat would skip more white space than C's.
  const v = /^[+-]?\.?\d/.test(t) ? Number.parseFloat(t) : NaN;
  return Number.isNaN(v) ? 0 : f(v);
}

// Twin of float_text: std::to_chars' shortest form that reads back as the same float (the
// fewer characters of fixed and scientific, fixed on a tie, an integer's own digits in fixed).
function floatText(v) {
  if (Number.isNaN(v)) return "nan";
  if (v === Infinity) return "inf";
  if (v === -Infinity) return "-inf";
  if (v === 0) return Object.is(v, -0) ? "-0" : "0";
  const a = Math.abs(v), [digits, x] = shortestDigits(a);
  const scientific = digits[0] + (digits.length > 1 ? "." + digits.slice(1) : "") + "e" +
                     (x < 0 ? "-" : "+") + String(Math.abs(x)).padStart(2, "0");
  let fixed;
  if (x >= digits.length - 1) fixed = BigInt(a).toString();
  else if (x < 0) fixed = "0." + "0".repeat(-x - 1) + digits;
  else fixed = digits.slice(0, x + 1) + "." + digits.slice(x + 1);
  return (v < 0 ? "-" : "") + (fixed.length <= scientific.length ? fixed : scientific);
}

// The fewest significant digits of a (positive, finite) that read back as a through strtod
// narrowed to float, and the decimal exponent of the first: of the two decimals of p digits
// about a (below a power of two the lower can be out of reach where the upper is not), the
// nearer that reads back, the even one of two as near.
function shortestDigits(a) {
  const exact = exactDigits(a);
  for (let p = 1; p <= 9; ++p) {
    const low = BigInt(exact.digits.slice(0, p).padEnd(p, "0")), rest = exact.digits.slice(p);
    const choices = [];
    for (const n of rest.length ? [low, low + 1n] : [low]) {
      const digits = n.toString(), x = exact.exponent + digits.length - p;
      if (f(Number(digits + "e" + (x - digits.length + 1))) === a) choices.push([digits, x, n]);
    }
    if (!choices.length) continue;
    // Which is nearer: the rest of the digits against one half.
    const half = rest.length ? Number(rest[0]) - 5 || (/^50*$/.test(rest) ? 0 : 1) : -1;
    let chosen = choices[0];
    if (choices.length === 2)
      chosen = half > 0 || (half === 0 && low % 2n === 1n) ? choices[1] : choices[0];
    return [chosen[0].replace(/0+$/, "") || "0", chosen[1]];
  }
  return null;
}

// A float's exact decimal digits (no trailing zeros) and the decimal exponent of the first.
function exactDigits(a) {
  const word = new DataView(new ArrayBuffer(4));
  word.setFloat32(0, a);
  const b = word.getUint32(0), field = b >>> 23, fraction = b & 0x7fffff;
  const m = BigInt(field ? fraction | 0x800000 : fraction), e = (field ? field : 1) - 150;
  const n = e >= 0 ? m << BigInt(e) : m * 5n ** BigInt(-e);
  const text = n.toString();
  return { digits: text.replace(/0+$/, ""), exponent: text.length - 1 + Math.min(e, 0) };
}

// Twin of legend_label: printf's %g of a float (precision significant digits, the nearest,
// the even one of two as near).
function gText(v, precision = 6) {
  if (Number.isNaN(v)) return "nan";
  if (!Number.isFinite(v)) return v > 0 ? "inf" : "-inf";
  if (v === 0) return Object.is(v, -0) ? "-0" : "0";
  const exact = exactDigits(Math.abs(v));
  let digits = exact.digits, x = exact.exponent;
  if (digits.length > precision) {
    const low = BigInt(digits.slice(0, precision)), rest = digits.slice(precision);
    const up = rest[0] > "5" || (rest[0] === "5" && (/[1-9]/.test(rest.slice(1)) || low % 2n));
    digits = (up ? low + 1n : low).toString();
    if (digits.length > precision) {
      digits = digits.slice(0, precision);
      ++x;
    }
  }
  digits = digits.replace(/0+$/, "");
  const sign = v < 0 ? "-" : "";
  if (x < -4 || x >= precision)
    return sign + digits[0] + (digits.length > 1 ? "." + digits.slice(1) : "") + "e" +
           (x < 0 ? "-" : "+") + String(Math.abs(x)).padStart(2, "0");
  if (x < 0) return sign + "0." + "0".repeat(-x - 1) + digits;
  if (digits.length <= x + 1) return sign + digits.padEnd(x + 1, "0");
  return sign + digits.slice(0, x + 1) + "." + digits.slice(x + 1);
}

// A word as a POSIX shell reads it back unchanged.
function shellWord(word) {
  return /^[A-Za-z0-9_./:=+,@%-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
}
