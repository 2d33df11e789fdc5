// ------------------------------------------------------------------------------------------
// The drawing: one three.js scene, one copy of the positions shared by the views' meshes.
// WebGL2 where there is one (faces from shared vertices with flat colours), else WebGL1 with
// a vertex per face corner; ?webgl1 in the address asks for the latter. The drawing buffer
// is not kept: the PNG is drawn on demand.
"use strict";

// The figures' triangles drawn at most until the user asks for all of them: a frame of the
// best figures stays quick however many survivors the page holds.
const FIGURE_TRIANGLES = 16e6;

// The objects are made in a fixed order: three.js sorts what it draws by program, material
// and object, numbered as they are made.
function setUpDrawing(pg) {
  setUpRenderer(pg);
  const kinds = primitiveKinds(pg);
  addColouredMeshes(pg, kinds);
  setUpLevelPass(pg, kinds);
  setUpFigures(pg);
  // View 3's scene, drawn once per pose (drawFiguresOverScene): colours and depth as the
  // window has them (a stencil gives 24 bits of depth, as the canvas has).
  pg.sceneTarget = pg.gl2 ? new THREE.WebGLRenderTarget(W, H, {
    minFilter: THREE.NearestFilter, magFilter: THREE.NearestFilter, generateMipmaps: false,
    depthBuffer: true, stencilBuffer: true }) : null;
  pg.scenePose = "";
}

// A renderer width × H on canvas, through the WebGL2 context gl where there is one.
function makeRenderer(canvas, gl, width) {
  const renderer = new THREE.WebGLRenderer(gl ? { canvas, context: gl }
                                              : { canvas, antialias: false });
  renderer.setPixelRatio(1);
  renderer.setSize(width, H, false);
  renderer.setClearColor(BACKGROUND, 1);
  return renderer;
}

function setUpRenderer(pg) {
  // The markup's first script made the WebGL2 context, before three.js was run.
  const canvas = document.getElementById("view"), gl2 = window.ombreloView;
  const renderer = makeRenderer(canvas, gl2, W);
  // In WebGL2 the heat map is drawn in two passes: the geometry once per pose, into a float
  // picture that keeps, for each pixel, the face's colour level and its light; then the
  // colours from a table of levels, which is all a move of the thresholds redraws. It needs
  // float pictures and a table that fits in a texture; otherwise the faces carry their colours.
  // The entries reach the first pass as floats: exact below 2^24.
  const twoPass = !!gl2 && !!gl2.getExtension("EXT_color_buffer_float") &&
                  pg.heat.rows <= gl2.getParameter(gl2.MAX_TEXTURE_SIZE) &&
                  pg.meta.entries <= 1 << 24;
  const world = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera((2 * Math.atan(H / 2 / FOCALE) * 180) / Math.PI,
                                             W / H, 1, 1e7);
  world.add(new THREE.AmbientLight(0xffffff, 0.25));
  const light = new THREE.DirectionalLight(0xffffff, 0.85);
  light.position.set(0, 0, 1);
  world.add(light);
  const object = new THREE.Group();
  object.matrixAutoUpdate = false;
  world.add(object);
  Object.assign(pg, { canvas, gl2, renderer, twoPass, world, camera, object,
                      legendCanvas: document.getElementById("legend"), pending: false });
}

function phong() {
  return new THREE.MeshPhongMaterial({
    vertexColors: THREE.VertexColors, flatShading: true, side: THREE.DoubleSide,
    shininess: 8, specular: 0x202020,
  });
}

// Each kind of primitive: its positions (and indices), view 1's colours and the heat
// table's entries, `slots` of them (from the writer's slots, page_layout.h, as they are).
function primitiveKinds(pg) {
  const d = pg.d, scene = pg.scene, gl2 = pg.gl2;
  const faceMaterial = phong();
  if (gl2) {
    // The same lighting, with the colour taken flat from each triangle's last vertex.
    const flat = "#ifdef USE_COLOR\nflat varying vec3 vColor;\n#endif\n";
    faceMaterial.onBeforeCompile = (shader) => {
      shader.vertexShader = shader.vertexShader.replace("#include <color_pars_vertex>", flat);
      shader.fragmentShader = shader.fragmentShader.replace("#include <color_pars_fragment>",
                                                            flat);
    };
  }
  const lineMaterial = new THREE.LineBasicMaterial({ vertexColors: THREE.VertexColors });
  const pointMaterial = new THREE.PointsMaterial({ vertexColors: THREE.VertexColors, size: 1,
                                                   sizeAttenuation: false });
  const kinds = [];
  if (scene.nt > 0) {
    if (gl2) {
      kinds.push({ Kind: THREE.Mesh, material: faceMaterial, xyz: d.xyz, colour: d.colour,
                   entry: d.entry, index: new THREE.BufferAttribute(d.index, 1),
                   painted: scene.faces });
    } else {
      kinds.push({ Kind: THREE.Mesh, material: faceMaterial, xyz: cornerValues(d, d.xyz, 3, false),
                   colour: cornerValues(d, d.colour, 4, true), entry: cornerValues(d, d.entry, 1, true),
                   painted: 3 * scene.nt });
    }
  }
  const range = (start, count) => ({ xyz: d.xyz.subarray(3 * start, 3 * (start + count)),
                                     colour: d.colour.subarray(4 * start, 4 * (start + count)),
                                     entry: d.entry.subarray(start, start + count),
                                     painted: count });
  const meta = pg.meta;
  if (scene.ns > 0)
    kinds.push(Object.assign({ Kind: THREE.LineSegments, material: lineMaterial },
                             range(meta.segmentStart, 2 * scene.ns)));
  if (scene.np > 0)
    kinds.push(Object.assign({ Kind: THREE.Points, material: pointMaterial },
                             range(meta.pointStart, scene.np)));
  for (const k of kinds) k.position = new THREE.BufferAttribute(k.xyz, 3);
  return kinds;
}

// View 1's meshes, and the heat map's where it is drawn in one pass: colours per vertex
// (RGBA, four bytes a vertex, of which the shader reads three).
function addColouredMeshes(pg, kinds) {
  pg.plainMeshes = [];
  pg.heatMeshes = [];
  for (const k of kinds) {
    const lists = [[pg.plainMeshes, k.colour]];
    if (!pg.twoPass) lists.push([pg.heatMeshes, new Uint8Array(k.colour.length)]);
    for (const [list, colours] of lists) {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", k.position);
      if (k.index) g.setIndex(k.index);
      g.setAttribute("color", new THREE.BufferAttribute(colours, 4, true));
      const mesh = new k.Kind(g, k.material);
      mesh.frustumCulled = false;
      // The entries of the vertices the colours are read from: past them, nothing to paint.
      mesh.userData = { entries: k.entry.subarray(0, k.painted),
                        words: new Uint32Array(colours.buffer, colours.byteOffset,
                                               colours.length / 4) };
      pg.object.add(mesh);
      list.push(mesh);
    }
  }
}

// The heat map's two passes. First: each kind of primitive with its table entry per vertex
// (as the table's row and column); faces lit as above but with the diffuse
// light's irradiance kept apart from the colour, segments and points unlit (-2). Where
// nothing is drawn, -1.
function setUpLevelPass(pg, kinds) {
  const { world: levelWorld, object: levelObject } = litWorld();
  const composite = new THREE.Scene();
  Object.assign(pg, { levelWorld, levelObject, composite, levelMeshes: [], levelTarget: null,
                      levelTable: null, levelPose: "" });
  if (!pg.twoPass) return;
  const materials = levelMaterials();
  for (const k of kinds) {
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", k.position);
    if (k.index) g.setIndex(k.index);
    g.setAttribute("entry", new THREE.BufferAttribute(k.entry, 1));
    const mesh = new k.Kind(g, k.Kind === THREE.Mesh ? materials.lit : materials.unlit);
    mesh.frustumCulled = false;
    levelObject.add(mesh);
    pg.levelMeshes.push(mesh);
  }
  pg.levelTarget = new THREE.WebGLRenderTarget(W, H, {
    type: THREE.FloatType, format: THREE.RGBAFormat, minFilter: THREE.NearestFilter,
    magFilter: THREE.NearestFilter, generateMipmaps: false, depthBuffer: true,
    // With a stencil, r111 asks for 24 bits of depth as the canvas has (else 16).
    stencilBuffer: true });
  pg.levelTable = new THREE.DataTexture(pg.heat.bytes, TABLE_WIDTH, pg.heat.rows,
                                        THREE.RGBAFormat, THREE.UnsignedByteType);
  composite.add(compositeQuad(pg.levelTarget, pg.levelTable));
}

// A scene lit as the views are, and the group its meshes hang on, posed by hand.
function litWorld() {
  const world = new THREE.Scene(), object = new THREE.Group();
  world.add(new THREE.AmbientLight(0xffffff, 0.25));
  const light = new THREE.DirectionalLight(0xffffff, 0.85);
  light.position.set(0, 0, 1);
  world.add(light);
  object.matrixAutoUpdate = false;
  world.add(object);
  return { world, object };
}

// The first pass's materials: faces lit with the level kept flat, the rest unlit.
function levelMaterials() {
  // The entry's row and column, exact for entries below 2^24.
  const level = "vLevel = vec2( floor( entry / " + TABLE_WIDTH.toFixed(1) + " ), " +
                "mod( entry, " + TABLE_WIDTH.toFixed(1) + " ) );";
  const lit = phong();
  lit.vertexColors = THREE.NoColors;
  lit.onBeforeCompile = (shader) => {
    shader.vertexShader = shader.vertexShader
        .replace("#include <color_pars_vertex>",
                 "attribute float entry;\nflat varying vec2 vLevel;")
        .replace("#include <color_vertex>", level);
    const pars = THREE.ShaderChunk.lights_phong_pars_fragment.replace(
        "reflectedLight.directDiffuse += irradiance * " +
            "BRDF_Diffuse_Lambert( material.diffuseColor );",
        "reflectedLight.directDiffuse += irradiance;");
    shader.fragmentShader = shader.fragmentShader
        .replace("#include <color_pars_fragment>", "flat varying vec2 vLevel;")
        .replace("#include <lights_phong_pars_fragment>", pars)
        .replace("gl_FragColor = vec4( outgoingLight, diffuseColor.a );",
                 "gl_FragColor = vec4( vLevel, reflectedLight.directDiffuse.r, " +
                 "reflectedLight.directSpecular.r );");
  };
  const unlit = new THREE.ShaderMaterial({
    vertexShader: [
      "attribute float entry;",
      "flat varying vec2 vLevel;",
      "void main() {",
      "  " + level,
      "  gl_PointSize = 1.0;",
      "  gl_Position = projectionMatrix * modelViewMatrix * vec4( position, 1.0 );",
      "}"].join("\n"),
    fragmentShader: "flat varying vec2 vLevel;\n" +
                    "void main() { gl_FragColor = vec4( vLevel, -2.0, 0.0 ); }",
  });
  return { lit, unlit };
}

// Second: each pixel's colour from the table, lit as the material lights a face of that
// colour (the same operations in the same order), or as it is for segments and points.
function compositeQuad(levelTarget, levelTable) {
  const quad = new THREE.Mesh(new THREE.PlaneBufferGeometry(2, 2), new THREE.ShaderMaterial({
    uniforms: { levels: { value: levelTarget.texture }, table: { value: levelTable },
                ambient: { value: new THREE.Vector3(0.25, 0.25, 0.25) } },
    vertexShader: "void main() { gl_Position = vec4( position.xy, 0.0, 1.0 ); }",
    fragmentShader: [
      "#define PI 3.14159265359",
      "#define RECIPROCAL_PI 0.31830988618",
      "uniform highp sampler2D levels;",
      "uniform highp sampler2D table;",
      "uniform vec3 ambient;",
      "void main() {",
      "  vec4 t = texelFetch( levels, ivec2( gl_FragCoord.xy ), 0 );",
      "  if ( t.z == -1.0 ) discard;",
      "  vec3 c = texelFetch( table, ivec2( int( t.y ), int( t.x ) ), 0 ).rgb;",
      "  if ( t.z == -2.0 ) { gl_FragColor = vec4( c, 1.0 ); return; }",
      "  vec3 directDiffuse = vec3( t.z ) * ( RECIPROCAL_PI * c );",
      "  vec3 indirectDiffuse = ( ambient * PI ) * ( RECIPROCAL_PI * c );",
      "  gl_FragColor = vec4( directDiffuse + indirectDiffuse + vec3( t.w ), 1.0 );",
      "}"].join("\n"),
    depthTest: false, depthWrite: false }));
  quad.frustumCulled = false;
  return quad;
}

// Instance c of mesh posed by pose order[c] (or c) of poses, 12 floats a pose: the matrix's
// top three rows.
function poseInstances(mesh, poses, order, n) {
  const m4 = new THREE.Matrix4();
  for (let c = 0; c < n; ++c) {
    const i = order ? order[c] : c, m = poses.subarray(12 * i, 12 * i + 12);
    m4.set(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], 0, 0, 0, 1);
    mesh.setMatrixAt(c, m4);
  }
}

// The figures: one human, one transform and one colour per survivor (instancing; r111's
// InstancedMesh has no colours of its own, but an instanced "color" attribute feeds the
// material's vertex colour, one per instance).
function setUpFigures(pg) {
  const human = pg.human, S = pg.S, poses = pg.poses;
  const humanGeometry = new THREE.BufferGeometry();
  humanGeometry.setAttribute("position", new THREE.BufferAttribute(pg.d.humanCorners, 3));
  const instanceColours = new THREE.InstancedBufferAttribute(pg.figureRgb, 3, true);
  humanGeometry.setAttribute("color", instanceColours);
  // A material of its own: r111 keeps one program per material, with or without instancing.
  const figures = new THREE.InstancedMesh(humanGeometry, phong(), Math.max(S, 1));
  figures.frustumCulled = false;
  poseInstances(figures, poses, null, S);
  pg.object.add(figures);
  pg.figureLimit = human.nt > 0 ? Math.max(1, Math.floor(FIGURE_TRIANGLES / human.nt)) : S;
  const marker = new THREE.Mesh(humanGeometry, new THREE.MeshBasicMaterial({
    color: 0xff00ff, wireframe: true, vertexColors: THREE.NoColors, depthTest: false }));
  marker.matrixAutoUpdate = false;
  marker.frustumCulled = false;
  marker.visible = false;
  // After everything else, and not hidden by it: the outline shows through the figures.
  marker.renderOrder = 1;
  pg.object.add(marker);
  Object.assign(pg, { instanceColours, figures, marker });
}

// ------------------------------------------------------------------------------------------
// Colours and frames.

// The heat map's colours at the thresholds: colorMap once per level (twin of heat_map_colours).
function recolourHeat(pg) {
  const heat = pg.heat;
  colourLevels(heat.values, pg.state.min, maxThres(pg), heat.bytes);
  if (pg.levelTable) pg.levelTable.needsUpdate = true;
  for (const mesh of pg.heatMeshes) {
    const u = mesh.userData, a = mesh.geometry.attributes.color;
    paint(heat.table, u.entries, u.words);
    // Past the painted vertices, those no face takes its colour from: nothing to send.
    a.updateRange.offset = 0;
    a.updateRange.count = 4 * u.entries.length;
    a.needsUpdate = true;
  }
}

// Each level's colour, as paint_heat_map weighs it at min_thres: RGBA at 4 bytes a level.
function colourLevels(values, min, max, bytes) {
  for (let l = 0; l < values.length; ++l)
    colorMap(values[l] >= min ? values[l] : 0, min, max, bytes, 4 * l);
}

// The figures' colours and how many are shown, as select_candidates colours and appends them.
function recolourFigures(pg) {
  const min = pg.state.min, max = maxThres(pg), S = pg.S, s = pg.d.survivors;
  const figureRgb = pg.figureRgb;
  for (let i = 0; i < S; ++i) colorMap(s[5 * i + 3], min, max, figureRgb, 3 * i);
  pg.instanceColours.needsUpdate = true;
  pg.shown = countShown(s, pg.state.cand);
  showFigures(pg);
}

// The matrices never change: the count alone says how many of them are drawn.
function showFigures(pg) {
  pg.drawn = Math.min(pg.shown, pg.figureLimit);
  pg.figures.count = pg.drawn;
}

// At most one frame per animation frame, however many events ask for one.
function draw(pg) {
  if (pg.pending) return;
  pg.pending = true;
  requestAnimationFrame(() => {
    if (pg.pending) drawNow(pg);
  });
}

function drawNow(pg) {
  pg.pending = false;
  if (pg.hook.frames === 0) performance.mark("ombrelo: first draw");
  const t = performance.now();
  const state = pg.state, object = pg.object, camera = pg.camera, renderer = pg.renderer;
  const p = pose(pg), m = p.m;
  // y and z turned over: the viewer's screen y points down and its depth away.
  object.matrix.set(m[0], m[1], m[2], m[3], -m[4], -m[5], -m[6], -m[7],
                    -m[8], -m[9], -m[10], -m[11], 0, 0, 0, 1);
  object.matrixWorldNeedsUpdate = true;
  camera.position.set(0, 0, p.z + FOCALE);
  camera.setViewOffset(W, H, -p.x, -p.y, W, H);
  camera.updateMatrixWorld();
  // View 5 is the compare tab's canvas (compare.js), from the same pose.
  if (state.view === 5 && pg.compare) {
    pg.compare.draw(pg);
    ++pg.hook.frames;
    pg.hook.timing.draw = performance.now() - t;
    return;
  }
  for (const mesh of pg.plainMeshes) mesh.visible = state.view !== 2;
  for (const mesh of pg.heatMeshes) mesh.visible = state.view === 2;
  pg.figures.visible = state.view === 3 && pg.drawn > 0;
  if (pg.fateFigures) {
    // The candidates drawn in view 4 are view 3's, in their fate's colours.
    pg.fateFigures.count = pg.drawn;
    pg.fateFigures.visible = state.view === 4 && pg.drawn > 0;
    // The missed annotations' figures within what is left of the same budget.
    pg.missedFigures.count = Math.min(pg.missedShown, Math.max(0, pg.figureLimit - pg.drawn));
    pg.missedFigures.visible = state.view === 4 && pg.missedFigures.count > 0;
  }
  pg.marker.visible = (state.view === 3 && pg.selected >= 0) ||
                      (state.view === 4 && (pg.selected >= 0 || pg.selectedMissed >= 0));
  const key = object.matrix.elements.join() + "," + [p.x, p.y, p.z].join();
  if (pg.sceneTarget && (state.view === 3 || state.view === 4)) {
    drawFiguresOverScene(pg, key);
  } else if (pg.twoPass && state.view === 2) {
    // The first pass again only when the pose has changed.
    if (key !== pg.levelPose) {
      pg.levelObject.matrix.copy(object.matrix);
      pg.levelObject.matrixWorldNeedsUpdate = true;
      renderer.setRenderTarget(pg.levelTarget);
      renderer.setClearColor(new THREE.Color(0, 0, -1), 1);
      renderer.render(pg.levelWorld, camera);
      renderer.setRenderTarget(null);
      renderer.setClearColor(BACKGROUND, 1);
      pg.levelPose = key;
    }
    renderer.render(pg.composite, camera);
  } else {
    renderer.render(pg.world, camera);
  }
  drawLegend(pg);
  if (pg.hook.frames === 0) performance.mark("ombrelo: first draw queued");
  ++pg.hook.frames;
  pg.hook.timing.draw = performance.now() - t;
}

// Views 3 and 4 in WebGL2: the scene (view 1's meshes) is drawn once per pose into a
// picture with its depth; a frame copies it into the window and draws the rest shown (the
// figures, then the outline) over it, in the order and with the depth test of one pass over
// everything, so the pixels are the same.
function drawFiguresOverScene(pg, key) {
  const renderer = pg.renderer, gl = pg.gl2, target = pg.sceneTarget;
  const over = pg.object.children.filter((c) => c.visible && !pg.plainMeshes.includes(c));
  if (key !== pg.scenePose) {
    for (const c of over) c.visible = false;
    renderer.setRenderTarget(target);
    renderer.render(pg.world, pg.camera);
    renderer.setRenderTarget(null);
    for (const c of over) c.visible = true;
    pg.scenePose = key;
  }
  // A clear first: the browser clears a window it has shown before the next draw into it,
  // which would otherwise come after the copy.
  renderer.clear();
  gl.bindFramebuffer(gl.READ_FRAMEBUFFER, renderer.properties.get(target).__webglFramebuffer);
  gl.bindFramebuffer(gl.DRAW_FRAMEBUFFER, null);
  gl.blitFramebuffer(0, 0, W, H, 0, 0, W, H, gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT,
                     gl.NEAREST);
  // Where three.js left it: the window for both.
  gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  for (const mesh of pg.plainMeshes) mesh.visible = false;
  renderer.autoClear = false;
  renderer.render(pg.world, pg.camera);
  renderer.autoClear = true;
  for (const mesh of pg.plainMeshes) mesh.visible = true;
}

// Twin of draw_legend, on the canvas over the view.
function drawLegend(pg) {
  const g = pg.legendCanvas.getContext("2d");
  g.clearRect(0, 0, W, H);
  // View 4's three colours are named beside it, with its curve.
  if (pg.state.view === 1 || pg.state.view === 4) return;
  pg.legendCanvas.setAttribute("aria-label", heatLegend(g, pg.state.min, maxThres(pg),
                                                        W - 1 - 12));
}

// The heat map's scale from min to max, its bar's right edge at x1; what it shows, in words.
function heatLegend(g, min, max, x1) {
  const x0 = x1 - 16 + 1, y0 = 28, y1 = Math.max(y0 + 1, H - 1 - 28);
  g.fillStyle = "#000";
  g.font = "13px sans-serif";
  g.textAlign = "right";
  g.textBaseline = "middle";
  if (!(max > min)) {
    // No range to show: a bar would disagree with the faces, which colorMap gives one end's
    // colour or the other's.
    const relation = min === max ? " =" : min > max ? " is above" : ",";
    const lines = ["Empty colour scale:", "min_thres " + gText(min) + relation,
                   "max_thres " + gText(max)];
    lines.forEach((line, i) => g.fillText(line, x1, y0 + 18 * i));
    return lines.join(" ");
  }
  legendBar(g, x0, x1, y0, y1, (y, c) => {
    const t = f(f(y1 - y) / f(y1 - y0));
    colorMap(y === y0 ? max : f(min + f(t * f(max - min))), min, max, c, 0);
  });
  g.fillText(gText(max), x0 - 5, y0);
  g.fillText(gText(min), x0 - 5, y1);
  return "Colour scale from min_thres " + gText(min) + " to max_thres " + gText(max);
}

// A legend's bar over x0..x1, y0..y1, row y's colour from colourAt(y, rgb), framed in black;
// the text is then black, right-aligned and centred on its line.
function legendBar(g, x0, x1, y0, y1, colourAt) {
  const c = [0, 0, 0];
  for (let y = y0; y <= y1; ++y) {
    colourAt(y, c);
    g.fillStyle = "rgb(" + c[0] + "," + c[1] + "," + c[2] + ")";
    g.fillRect(x0, y, x1 - x0 + 1, 1);
  }
  g.strokeStyle = "#000";
  g.lineWidth = 1;
  g.strokeRect(x0 - 0.5, y0 - 0.5, x1 - x0 + 2, y1 - y0 + 2);
  g.fillStyle = "#000";
  g.font = "13px sans-serif";
  g.textAlign = "right";
  g.textBaseline = "middle";
}
