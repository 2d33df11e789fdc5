// ------------------------------------------------------------------------------------------
// The start that ties the parts together, and the hook's first fields.
"use strict";

async function openPage() {
  const pg = prepared(await readData());
  pg.hook = window.ombrelo;
  setUpDrawing(pg);
  setUpCompare(pg);
  setUpVerdict(pg);
  setUpControls(pg);
  Object.assign(pg.hook, hookEntries(pg));
  performance.mark("ombrelo: set up");

  // The app is shown, empty, while the data is read: the browser lays it out and paints it
  // then, not in the first frame's time.
  document.getElementById("loading").hidden = true;
  // The fragment's values over the run's, then every control applied once.
  const first = allowed(pg, fromFragment(location.hash)), state = pg.state;
  for (const row of CONTROLS) if (first[row.key] !== undefined) state[row.key] = first[row.key];
  apply(pg, Object.fromEntries(CONTROLS.map((row) => [row.key, state[row.key]])));
  pg.hook.ready = true;
}

window.ombrelo = { ready: false, frames: 0, error: null, timing: {} };
openPage().catch((e) => {
  window.ombrelo.error = String((e && e.stack) || e);
  document.getElementById("loading").textContent = "This page cannot show the run: " + e;
  document.getElementById("app").hidden = true;
});
