// ------------------------------------------------------------------------------------------
// The table of controls: one row per field of the page's state that the user sets. A row
// drives the field's controls (its text field and slider, by element id), its part of the
// address's fragment, and what a change of it recolours. A new slider is one row here and
// its markup.
"use strict";

const CONTROLS = [
  // key: the state's field; fragment: its name in the fragment; parse: the fragment's text
  // (or a field's) as a value, undefined to leave it out; text: a value as the fragment and
  // the fields write it; show: the value the controls show; heat, figures, verdict: what a
  // change of it recolours (the verdict: view 4, its curve's point, numbers and missed table);
  // ids: the text field and the slider (the view has its tabs instead).
  { key: "view", fragment: "view", parse: viewNumber, text: String, show: (pg) => pg.state.view,
    heat: false, figures: false, verdict: false, ids: null },
  { key: "min", fragment: "min", parse: parseThreshold, text: floatText,
    show: (pg) => pg.state.min, heat: true, figures: true, verdict: false,
    ids: ["min", "min-slider"] },
  { key: "max", fragment: "max", parse: parseThreshold, text: floatText, show: maxThres,
    heat: true, figures: true, verdict: false, ids: ["max", "max-slider"] },
  { key: "cand", fragment: "cand", parse: parseThreshold, text: floatText,
    show: (pg) => pg.state.cand, heat: false, figures: true, verdict: true,
    ids: ["cand", "cand-slider"] },
];

// The rows with a text field and a slider: the thresholds, in the command line's order.
const THRESHOLDS = CONTROLS.filter((row) => row.ids);

// View 4, the verdict, is taken only by a page with annotations, view 5, the compare tab,
// only by one with a second model (apply leaves them out).
function viewNumber(text) {
  return ["1", "2", "3", "4", "5"].includes(text) ? Number(text) : undefined;
}

function fragment(state) {
  return CONTROLS.map((row) => row.fragment + "=" + row.text(state[row.key])).join("&");
}

// The change a fragment asks for: a part that is malformed (a stray '%' in a hand-made link)
// or names no control is left out, as is a value its row does not take.
function fromFragment(hash) {
  const change = {};
  for (const part of hash.replace(/^#/, "").split("&")) {
    const eq = part.indexOf("=");
    if (eq < 0) continue;
    let key, value;
    try {
      key = decodeURIComponent(part.slice(0, eq));
      value = decodeURIComponent(part.slice(eq + 1));
    } catch (e) {
      continue;
    }
    const row = CONTROLS.find((r) => r.fragment === key);
    const v = row ? row.parse(value) : undefined;
    if (v !== undefined) change[row.key] = v;
  }
  return change;
}
