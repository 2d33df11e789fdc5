// ------------------------------------------------------------------------------------------
// The page's one shared object, declared whole: every part reads and fills these fields and
// no other (the object is sealed, so a field not declared here is an error where it is set).
"use strict";

function newPage() {
  return Object.seal({
    // The data (data.js).
    d: null,               // what readData decoded: thresholds, scene, human, survivors, rows
    meta: null,            // the counts and the command's arguments, as the page's JSON gives
    n: 0,                  // scene vertices
    S: 0,                  // survivors
    lowest: 0,             // the lowest survivor's score, or 0 if none is lower
    poses: null,           // 12 floats a survivor: its figure's 3 × 4 pose (make_pose)
    heat: null,            // the heat map's distinct values and colour table (heatTable)
    scene: null,           // how many faces, triangles, segments and points the scene draws
    human: null,           // how many triangles the human draws
    figureRgb: null,       // 3 bytes a survivor: its figure's colour at the thresholds shown
    // What the controls change (settings.js names each field and how it is shown).
    state: Object.seal({ view: 1, min: 0, max: 0, cand: 0 }),  // max as given: -1 is auto
    shown: 0,              // figures shown at cand_thres: the leading survivors
    selected: -1,          // the selected figure, or -1
    figureLimit: 0,        // how many figures may be drawn: FIGURE_TRIANGLES' worth, or all
    drawn: 0,              // figures drawn: the shown ones, up to figureLimit
    poseOf: { 1: null, 2: null, 3: null, 4: null, 5: null },  // each view's pose once drawn
                                                               // or moved
    // The verdict (verdict.js): with annotations only.
    verdict: null,         // the matching's prefixes and the annotations' poses (verdictOf)
    missedShown: 0,        // annotations missed at cand_thres
    selectedMissed: -1,    // the selected missed annotation, or -1
    fateFigures: null,     // view 4's candidates: one instanced human coloured by their fate
    missedFigures: null,   // view 4's missed annotations, the latest taken first (verdictOf)
    verdictPanel: null,    // the curve's point, the numbers and the missed table's elements
    // The compare tab (compare.js): with a second model only. Its canvas, renderer and three
    // viewports, the two heat tables, the difference A − B per slot and its range.
    compare: null,         // view 5's drawing and data (setUpCompare), or null
    // The drawing (drawing.js).
    canvas: null,          // the view's canvas
    gl2: null,             // its WebGL2 context, or null for WebGL1
    renderer: null,        // three.js's renderer on the canvas
    twoPass: false,        // whether the heat map is drawn in two passes (levels, then colours)
    world: null,           // the scene three.js draws in one pass
    camera: null,          // the viewer's camera: focale 500 in the 640 × 480 window
    object: null,          // the group every mesh of the views hangs on, posed as the view
    legendCanvas: null,    // the canvas over the view that holds the legend
    pending: false,        // whether a frame waits for the next animation frame
    plainMeshes: [],       // view 1's (and 3's) scene meshes, one per kind of primitive
    heatMeshes: [],        // the heat map's meshes when drawn in one pass
    levelWorld: null,      // the two passes' first scene: levels and light per pixel
    levelObject: null,     // its posed group
    levelMeshes: [],       // its meshes, one per kind of primitive
    levelTarget: null,     // the float picture the first pass draws into
    levelTable: null,      // the colour table as a texture, read by the second pass
    levelPose: "",         // the pose the first pass was last drawn at
    composite: null,       // the second pass: one quad over the window
    sceneTarget: null,     // view 3's scene alone with its depth, drawn once per pose (WebGL2)
    scenePose: "",         // the pose it was last drawn at
    instanceColours: null, // the figures' colours as three.js sends them
    figures: null,         // the figures: one instanced human
    marker: null,          // the selected figure's outline
    // The controls (controls.js).
    inputs: null,          // each threshold's field and slider, by key
    auto: null,            // max_thres's auto checkbox
    tbody: null,           // the candidates table's body
    rowsBox: null,         // the box the candidates scroll in
    rowsHeight: null,      // the block in it as high as every row shown
    rowHeight: 0,          // a row's height in pixels, measured once the table is shown
    headHeight: 0,         // the table head's
    tableFirst: -1,        // the first row in the table, -1 when it must be built again
    tableLast: -1,         // one past its last
    cost: null,            // where view 3's cost is stated
    drawAll: null,         // the button that draws every figure shown
    raycaster: null,       // what finds the figure under a click
    hook: null,            // window.ombrelo (start.js), where frames and timings are counted
  });
}

// Twin of resolve_max_thres: max_thres given as exactly -1 is the larger of min_thres and
// the highest score.
function maxAuto(pg) {
  return pg.state.max === -1;
}

function maxThres(pg) {
  const state = pg.state, top = pg.d.maxScore;
  return maxAuto(pg) ? (state.min > top ? state.min : top) : state.max;
}

// How many figures cand_thres c shows: the survivors (x, y, z, score, angle each) come best
// first, so they are the leading ones while their score is at least c. Twin of
// leading_at_or_above.
function countShown(survivors, c) {
  const S = survivors.length / 5;
  let k = 0;
  while (k < S && survivors[5 * k + 3] >= c) ++k;
  return k;
}
