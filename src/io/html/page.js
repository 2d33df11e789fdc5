// The page's script: the three views of one run in WebGL (three.js r111), with live thresholds.
// Every colour is worked out here, in the product's single-precision arithmetic (Math.fround
// after every operation, in colorMap's order), never in a shader, so that a face's colour is
// the byte ombrelo-render --export writes for the same thresholds.
"use strict";
(function () {
  const f = Math.fround;
  const W = 640, H = 480, FOCALE = 500;
  const BACKGROUND = 0xe6e6ff;  // 230, 230, 255: the views' light blue
  const TABLE_WIDTH = 4096;     // texels a row of the heat map's colour table

  // ------------------------------------------------------------------------------------------
  // The colour scale, as colorMap computes it.

  function channel(v) {
    if (v >= 255) return 255;
    if (v > 0) return Math.trunc(v);
    return 0;
  }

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

  // printf's %g, as the legend labels its ends.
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

  function shellWord(word) {
    return /^[A-Za-z0-9_./:=+,@%-]+$/.test(word) ? word : "'" + word.replace(/'/g, "'\\''") + "'";
  }

  // ------------------------------------------------------------------------------------------
  // The data: one zlib stream, inflated by the browser.

  async function readData() {
    const meta = JSON.parse(document.getElementById("meta").textContent);
    const text = document.getElementById("data").textContent.trim();
    let packed;
    if (Uint8Array.fromBase64) {
      packed = Uint8Array.fromBase64(text);
    } else {
      const s = atob(text);
      packed = new Uint8Array(s.length);
      for (let i = 0; i < s.length; ++i) packed[i] = s.charCodeAt(i);
    }
    const stream = new Blob([packed]).stream().pipeThrough(new DecompressionStream("deflate"));
    const buffer = await new Response(stream).arrayBuffer();
    let at = 0;
    const take = (Type, n) => {
      const a = new Type(buffer, at, n);
      at += n * Type.BYTES_PER_ELEMENT;
      return a;
    };
    const d = { meta };
    const head = take(Float32Array, 4);
    d.run = { min: head[0], max: head[1], cand: head[2] };
    d.maxScore = head[3];
    d.xyz = take(Float32Array, 3 * meta.vertices);
    d.weights = take(Float32Array, meta.vertices);
    d.humanXyz = take(Float32Array, 3 * meta.humanVertices);
    d.survivors = take(Float32Array, 5 * meta.survivors);  // x, y, z, score, angle
    d.indices = take(Uint32Array, meta.indices);
    d.humanIndices = take(Uint32Array, meta.humanIndices);
    d.sizes = take(Uint8Array, meta.primitives);
    d.rgb = take(Uint8Array, 3 * meta.primitives);
    d.humanSizes = take(Uint8Array, meta.humanPrimitives);
    d.rows = new TextDecoder().decode(take(Uint8Array, meta.rowBytes)).split("\n");
    d.rows.length = meta.survivors;
    return d;
  }

  // Where each primitive's indices start: a point, segment, triangle or quadrangle keeps all
  // of them, the other kinds their first three.
  function offsets(sizes) {
    const start = new Uint32Array(sizes.length + 1);
    for (let p = 0; p < sizes.length; ++p) start[p + 1] = start[p] + (sizes[p] <= 4 ? sizes[p] : 3);
    return start;
  }

  // Triangles (a quadrangle as 0-1-2 and 0-2-3), segments and points to draw, each with its
  // primitive; those naming a missing vertex are left out, as no view could show them.
  function drawLists(sizes, start, indices, n) {
    let t = 0, s = 0, q = 0;
    for (let p = 0; p < sizes.length; ++p) {
      if (sizes[p] === 3) ++t;
      else if (sizes[p] === 4) t += 2;
      else if (sizes[p] === 2) ++s;
      else if (sizes[p] === 1) ++q;
    }
    const l = {
      tri: new Uint32Array(3 * t), triPrim: new Uint32Array(t),
      seg: new Uint32Array(2 * s), segPrim: new Uint32Array(s),
      pt: new Uint32Array(q), ptPrim: new Uint32Array(q),
      nt: 0, ns: 0, np: 0,
    };
    const ok = (a) => a < n;
    for (let p = 0; p < sizes.length; ++p) {
      const k = start[p], size = sizes[p];
      if (size === 3 || size === 4) {
        const a = indices[k], b = indices[k + 1], c = indices[k + 2];
        if (!ok(a) || !ok(b) || !ok(c) || (size === 4 && !ok(indices[k + 3]))) continue;
        l.tri.set([a, b, c], 3 * l.nt);
        l.triPrim[l.nt++] = p;
        if (size === 4) {
          l.tri.set([a, c, indices[k + 3]], 3 * l.nt);
          l.triPrim[l.nt++] = p;
        }
      } else if (size === 2) {
        if (!ok(indices[k]) || !ok(indices[k + 1])) continue;
        l.seg.set([indices[k], indices[k + 1]], 2 * l.ns);
        l.segPrim[l.ns++] = p;
      } else if (size === 1) {
        if (!ok(indices[k])) continue;
        l.pt[l.np] = indices[k];
        l.ptPrim[l.np++] = p;
      }
    }
    return l;
  }

  function positions(list, count, per, xyz) {
    const out = new Float32Array(count * per * 3);
    for (let i = 0; i < count * per; ++i) {
      const v = 3 * list[i];
      out[3 * i] = xyz[v];
      out[3 * i + 1] = xyz[v + 1];
      out[3 * i + 2] = xyz[v + 2];
    }
    return out;
  }

  // Faces drawn from shared vertices, each with a flat colour: WebGL2 takes a triangle's flat
  // varyings from its last vertex, so face j gets vertex j of its own and its triangles are
  // turned (keeping their winding) to end there. A vertex is taken by the first face that can
  // use it; a face finding all of its vertices taken gets a copy of one. About one vertex per
  // face instead of three. The two triangles of a quadrangle share the face's vertex, so it is
  // one they both have (its first or third).
  function provokingFaces(tri, triPrim, nt, xyz, n) {
    let faces = 0;
    for (let t = 0; t < nt; ++t) if (t === 0 || triPrim[t] !== triPrim[t - 1]) ++faces;
    const faceOf = new Uint32Array(faces), source = new Uint32Array(faces);
    const slot = new Int32Array(n).fill(-1);
    const index = new Uint32Array(3 * nt);
    for (let t = 0, j = 0; t < nt; ++j) {
      const p = triPrim[t], count = t + 1 < nt && triPrim[t + 1] === p ? 2 : 1, k = 3 * t;
      const a = tri[k], b = tri[k + 1], c = tri[k + 2];
      let u = c;
      if (slot[c] < 0) slot[c] = j;
      else if (slot[a] < 0) slot[u = a] = j;
      else if (count === 1 && slot[b] < 0) slot[u = b] = j;
      faceOf[j] = p;
      source[j] = u;
      for (let i = k; i < k + 3 * count; i += 3) {
        const x = tri[i], y = tri[i + 1], z = tri[i + 2];
        // Vertex numbers for now, to be given their slots below.
        if (z === u) { index[i] = x; index[i + 1] = y; }
        else if (x === u) { index[i] = y; index[i + 1] = z; }
        else { index[i] = z; index[i + 1] = x; }
        index[i + 2] = j;
      }
      t += count;
    }
    // The vertices no face took, after the faces', in the order the triangles first use them.
    let vertices = faces;
    for (let i = 0; i < index.length; ++i) {
      if (i % 3 === 2) continue;
      const v = index[i];
      if (slot[v] < 0) slot[v] = vertices++;
      index[i] = slot[v];
    }
    const position = new Float32Array(3 * vertices);
    const put = (s, v) => {
      position[3 * s] = xyz[3 * v];
      position[3 * s + 1] = xyz[3 * v + 1];
      position[3 * s + 2] = xyz[3 * v + 2];
    };
    for (let j = 0; j < faces; ++j) put(j, source[j]);
    for (let v = 0; v < n; ++v) if (slot[v] >= faces) put(slot[v], v);
    return { index, position, faceOf, faces, vertices };
  }

  // The distinct heat values of the painted primitives, so that a move works out each colour
  // once and the primitives take theirs from a table of RGBA words. Past the levels, the table
  // keeps the colours of the primitives the heat map leaves as they are.
  function heatLevels(heatValue, painted, rgb) {
    const P = heatValue.length, level = new Uint32Array(P), values = [], seen = new Map();
    let last = NaN, lastLevel = 0;
    for (let p = 0; p < painted; ++p) {
      // NaN is never at least min_thres, and 0 is 0 either way: the same colour. So are -0
      // and 0 (as the per-value cache this replaces took them).
      const v = heatValue[p] === heatValue[p] ? heatValue[p] : 0;
      if (v !== last) {
        let l = seen.get(v);
        if (l === undefined) {
          l = values.length;
          values.push(v);
          seen.set(v, l);
        }
        last = v;
        lastLevel = l;
      }
      level[p] = lastLevel;
    }
    const L = values.length, entries = L + P - painted;
    const rows = Math.max(1, Math.ceil(entries / TABLE_WIDTH));
    const bytes = packed(rgb, L, painted, P, TABLE_WIDTH * rows);
    for (let p = painted; p < P; ++p) level[p] = L + p - painted;
    return { level, values: Float32Array.from(values), bytes, rows,
             table: new Uint32Array(bytes.buffer) };
  }

  // RGBA bytes: `skip` entries left for the caller, then the colours of primitives from..to;
  // `size` entries in all.
  function packed(rgb, skip, from, to, size = skip + to - from) {
    const bytes = new Uint8Array(4 * size).fill(255);
    for (let p = from, o = 4 * skip; p < to; ++p, o += 4) {
      bytes[o] = rgb[3 * p];
      bytes[o + 1] = rgb[3 * p + 1];
      bytes[o + 2] = rgb[3 * p + 2];
    }
    return bytes;
  }

  // Each entry's colour from the table, over the `per` vertices that draw it.
  function paint(table, entries, per, out) {
    if (per === 1) {
      for (let i = 0; i < entries.length; ++i) out[i] = table[entries[i]];
      return;
    }
    for (let i = 0, o = 0; i < entries.length; ++i) {
      const c = table[entries[i]];
      for (let k = 0; k < per; ++k) out[o++] = c;
    }
  }

  // ------------------------------------------------------------------------------------------
  // The viewer's geometry: the pose is CImg's 3 × 4 matrix on the object, then the x, y, z
  // offsets; a point lands at (x_offset + W/2 + 500 x / (z + z_offset + 500), ...) with y down.

  function bounds(xyz, extra) {
    let b = null;
    const grow = (x, y, z) => {
      if (!b) b = [x, x, y, y, z, z];
      else {
        b[0] = Math.min(b[0], x); b[1] = Math.max(b[1], x);
        b[2] = Math.min(b[2], y); b[3] = Math.max(b[3], y);
        b[4] = Math.min(b[4], z); b[5] = Math.max(b[5], z);
      }
    };
    for (let i = 0; i < xyz.length; i += 3) grow(xyz[i], xyz[i + 1], xyz[i + 2]);
    if (extra) extra(grow);
    return b || [0, 0, 0, 0, 0, 0];
  }

  function startingPose(b) {
    const delta = f(Math.max(f(b[1] - b[0]), f(b[3] - b[2]), f(b[5] - b[4])));
    const ratio = delta > 0 ? f(f(2 * Math.min(W, H)) / f(3 * delta)) : 1;
    const dx = f(f(b[1] + b[0]) / 2), dy = f(f(b[3] + b[2]) / 2), dz = f(f(b[5] + b[4]) / 2);
    return {
      m: [ratio, 0, 0, -f(ratio * dx), 0, ratio, 0, -f(ratio * dy), 0, 0, ratio, -f(ratio * dz)],
      x: 0, y: 0, z: 0,
    };
  }

  // CImg's rotation_matrix(x, y, z, w): a turn of w degrees about the axis (x, y, z).
  function rotation(x, y, z, w) {
    const n = Math.hypot(x, y, z);
    let X = 0, Y = 0, Z = 1;
    if (n > 0) { X = x / n; Y = y / n; Z = z / n; }
    const a = (w * Math.PI) / 180, c = Math.cos(a), omc = 1 - c, s = Math.sin(a);
    return [X * X * omc + c, X * Y * omc - Z * s, X * Z * omc + Y * s,
            X * Y * omc + Z * s, Y * Y * omc + c, Y * Z * omc - X * s,
            X * Z * omc - Y * s, Y * Z * omc + X * s, Z * Z * omc + c];
  }

  function turned(r, m) {
    const out = new Array(12);
    for (let i = 0; i < 3; ++i)
      for (let k = 0; k < 4; ++k)
        out[4 * i + k] = f(r[3 * i] * m[k] + r[3 * i + 1] * m[4 + k] + r[3 * i + 2] * m[8 + k]);
    return out;
  }

  // make_pose: a turn about y by the angle, from its quaternion, then the position.
  function figurePose(x, y, z, angle) {
    const half = f(angle * 0.5), Y = f(Math.sin(half)), Wq = f(Math.cos(half));
    const a = f(1 - f(2 * f(Y * Y))), s = f(2 * f(-f(Y * Wq)));
    return [a, 0, s, x, 0, 1, 0, y, f(-s), 0, a, z];
  }

  // ------------------------------------------------------------------------------------------

  async function start() {
    const d = await readData();
    const meta = d.meta, n = meta.vertices;
    const start = offsets(d.sizes), humanStart = offsets(d.humanSizes);
    const scene = drawLists(d.sizes, start, d.indices, n);
    const human = drawLists(d.humanSizes, humanStart, d.humanIndices, meta.humanVertices);
    const P = meta.primitives, S = meta.survivors;

    // A face's heat value at any min_thres: the largest weight of its first three indices,
    // kept where it is at least min_thres.
    const heatValue = new Float32Array(P);
    for (let p = 0; p < P; ++p) {
      let m = 0, first = true;
      const e = Math.min(start[p] + 3, start[p + 1]);
      for (let k = start[p]; k < e; ++k) {
        const i = d.indices[k];
        if (i >= n) continue;
        if (first || d.weights[i] > m) m = d.weights[i];
        first = false;
      }
      heatValue[p] = m;
    }
    const painted = Math.min(P, meta.colours);
    const heat = heatLevels(heatValue, painted, d.rgb);
    const plainTable = new Uint32Array(packed(d.rgb, 0, 0, P).buffer);
    const figureRgb = new Uint8Array(3 * Math.max(S, 1));
    let lowest = 0;
    for (let i = 0; i < S; ++i) if (d.survivors[5 * i + 3] < lowest) lowest = d.survivors[5 * i + 3];

    // --- three.js: one scene, one copy of the positions shared by the views' meshes. WebGL2
    // where there is one (faces from shared vertices with flat colours), else WebGL1 with a
    // vertex per face corner; ?webgl1 in the address asks for the latter. The drawing buffer
    // is not kept: the PNG is drawn on demand.
    const canvas = document.getElementById("view");
    const gl2 = new URLSearchParams(location.search).has("webgl1") ? null
        : canvas.getContext("webgl2", { alpha: false, antialias: false, depth: true, stencil: true,
                                        premultipliedAlpha: true, preserveDrawingBuffer: false });
    const renderer = new THREE.WebGLRenderer(gl2 ? { canvas, context: gl2 }
                                                 : { canvas, antialias: false });
    renderer.setPixelRatio(1);
    renderer.setSize(W, H, false);
    renderer.setClearColor(BACKGROUND, 1);
    // In WebGL2 the heat map is drawn in two passes: the geometry once per pose, into a float
    // picture that keeps, for each pixel, the face's colour level and its light; then the
    // colours from a table of levels, which is all a move of the thresholds redraws. It needs
    // float pictures and a table that fits in a texture; otherwise the faces carry their colours.
    const twoPass = !!gl2 && !!gl2.getExtension("EXT_color_buffer_float") &&
                    heat.rows <= gl2.getParameter(gl2.MAX_TEXTURE_SIZE) && heat.rows < 65536;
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

    const phong = () => new THREE.MeshPhongMaterial({
      vertexColors: THREE.VertexColors, flatShading: true, side: THREE.DoubleSide,
      shininess: 8, specular: 0x202020,
    });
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
    // Each kind of primitive: its positions (and indices), and which table entry colours each
    // colour slot in view 1 and in the heat map; `per` vertices share a slot.
    const kinds = [];
    if (scene.nt > 0) {
      if (gl2) {
        const faces = provokingFaces(scene.tri, scene.triPrim, scene.nt, d.xyz, n);
        kinds.push({ Kind: THREE.Mesh, material: faceMaterial, per: 1,
                     position: new THREE.BufferAttribute(faces.position, 3),
                     index: new THREE.BufferAttribute(faces.index, 1),
                     vertices: faces.vertices, prims: faces.faceOf });
      } else {
        kinds.push({ Kind: THREE.Mesh, material: faceMaterial, per: 3,
                     position: new THREE.BufferAttribute(positions(scene.tri, scene.nt, 3, d.xyz),
                                                         3),
                     vertices: 3 * scene.nt, prims: scene.triPrim.subarray(0, scene.nt) });
      }
    }
    if (scene.ns > 0)
      kinds.push({ Kind: THREE.LineSegments, material: lineMaterial, per: 2,
                   position: new THREE.BufferAttribute(positions(scene.seg, scene.ns, 2, d.xyz), 3),
                   vertices: 2 * scene.ns, prims: scene.segPrim.subarray(0, scene.ns) });
    if (scene.np > 0)
      kinds.push({ Kind: THREE.Points, material: pointMaterial, per: 1,
                   position: new THREE.BufferAttribute(positions(scene.pt, scene.np, 1, d.xyz), 3),
                   vertices: scene.np, prims: scene.ptPrim.subarray(0, scene.np) });
    const plainMeshes = [], heatMeshes = [];
    for (const k of kinds) {
      const heatEntries = new Uint32Array(k.prims.length);
      for (let i = 0; i < k.prims.length; ++i) heatEntries[i] = heat.level[k.prims[i]];
      k.heatEntries = heatEntries;
      const lists = [[plainMeshes, plainTable, k.prims]];
      if (!twoPass) lists.push([heatMeshes, heat.table, heatEntries]);
      for (const [list, table, entries] of lists) {
        const g = new THREE.BufferGeometry();
        g.setAttribute("position", k.position);
        if (k.index) g.setIndex(k.index);
        // RGBA, four bytes a vertex: of which the shader reads three.
        const colours = new Uint8Array(4 * k.vertices);
        paint(table, entries, k.per, new Uint32Array(colours.buffer));
        g.setAttribute("color", new THREE.BufferAttribute(colours, 4, true));
        const mesh = new k.Kind(g, k.material);
        mesh.frustumCulled = false;
        mesh.userData = { entries, per: k.per, words: new Uint32Array(colours.buffer),
                          slots: entries.length * k.per };
        object.add(mesh);
        list.push(mesh);
      }
    }

    // The heat map's two passes. First: each kind of primitive with a level per vertex (as
    // the table's row and column); faces lit as above but with the diffuse
    // light's irradiance kept apart from the colour, segments and points unlit (-2). Where
    // nothing is drawn, -1.
    const levelWorld = new THREE.Scene(), levelObject = new THREE.Group();
    const levelMeshes = [];
    let levelTarget = null, levelTable = null, levelPose = "";
    const composite = new THREE.Scene();
    if (twoPass) {
      levelWorld.add(new THREE.AmbientLight(0xffffff, 0.25));
      const levelLight = new THREE.DirectionalLight(0xffffff, 0.85);
      levelLight.position.set(0, 0, 1);
      levelWorld.add(levelLight);
      levelObject.matrixAutoUpdate = false;
      levelWorld.add(levelObject);
      const lit = phong();
      lit.vertexColors = THREE.NoColors;
      lit.onBeforeCompile = (shader) => {
        shader.vertexShader = shader.vertexShader
            .replace("#include <color_pars_vertex>",
                     "attribute vec2 level;\nflat varying vec2 vLevel;")
            .replace("#include <color_vertex>", "vLevel = level;");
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
          "attribute vec2 level;",
          "flat varying vec2 vLevel;",
          "void main() {",
          "  vLevel = level;",
          "  gl_PointSize = 1.0;",
          "  gl_Position = projectionMatrix * modelViewMatrix * vec4( position, 1.0 );",
          "}"].join("\n"),
        fragmentShader: "flat varying vec2 vLevel;\n" +
                        "void main() { gl_FragColor = vec4( vLevel, -2.0, 0.0 ); }",
      });
      for (const k of kinds) {
        const g = new THREE.BufferGeometry();
        g.setAttribute("position", k.position);
        if (k.index) g.setIndex(k.index);
        const level = new Uint16Array(2 * k.vertices);
        for (let i = 0, o = 0; i < k.heatEntries.length; ++i) {
          const l = k.heatEntries[i];
          for (let r = 0; r < k.per; ++r, o += 2) {
            level[o] = Math.floor(l / TABLE_WIDTH);
            level[o + 1] = l % TABLE_WIDTH;
          }
        }
        g.setAttribute("level", new THREE.BufferAttribute(level, 2));
        const mesh = new k.Kind(g, k.Kind === THREE.Mesh ? lit : unlit);
        mesh.frustumCulled = false;
        mesh.userData = { per: k.per };
        levelObject.add(mesh);
        levelMeshes.push(mesh);
      }
      levelTarget = new THREE.WebGLRenderTarget(W, H, {
        type: THREE.FloatType, format: THREE.RGBAFormat, minFilter: THREE.NearestFilter,
        magFilter: THREE.NearestFilter, generateMipmaps: false, depthBuffer: true,
        // With a stencil, r111 asks for 24 bits of depth as the canvas has (else 16).
        stencilBuffer: true });
      levelTable = new THREE.DataTexture(heat.bytes, TABLE_WIDTH, heat.rows, THREE.RGBAFormat,
                                         THREE.UnsignedByteType);
      // Second: each pixel's colour from the table, lit as the material lights a face of that
      // colour (the same operations in the same order), or as it is for segments and points.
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
      composite.add(quad);
    }

    // The figures: one human, one transform and one colour per survivor (instancing; r111's
    // InstancedMesh has no colours of its own, but an instanced "color" attribute feeds the
    // material's vertex colour, one per instance).
    const humanGeometry = new THREE.BufferGeometry();
    humanGeometry.setAttribute("position", new THREE.BufferAttribute(
        positions(human.tri, human.nt, 3, d.humanXyz), 3));
    const instanceColours = new THREE.InstancedBufferAttribute(figureRgb, 3, true);
    humanGeometry.setAttribute("color", instanceColours);
    // A material of its own: r111 keeps one program per material, with or without instancing.
    const figures = new THREE.InstancedMesh(humanGeometry, phong(), Math.max(S, 1));
    figures.frustumCulled = false;
    const poses = new Float32Array(12 * S);
    const m4 = new THREE.Matrix4();
    for (let i = 0; i < S; ++i) {
      const s = d.survivors, o = 5 * i;
      const m = figurePose(s[o], s[o + 1], s[o + 2], s[o + 4]);
      poses.set(m, 12 * i);
      m4.set(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], 0, 0, 0, 1);
      figures.setMatrixAt(i, m4);
    }
    object.add(figures);
    const marker = new THREE.Mesh(humanGeometry, new THREE.MeshBasicMaterial({
      color: 0xff00ff, wireframe: true, vertexColors: THREE.NoColors, depthTest: false }));
    marker.matrixAutoUpdate = false;
    marker.frustumCulled = false;
    marker.visible = false;
    object.add(marker);

    // --- state
    const state = { view: 1, min: d.run.min, maxGiven: d.run.max, cand: d.run.cand };
    let shown = 0, selected = -1;
    const poseOf = { 1: null, 2: null, 3: null };
    const maxAuto = () => state.maxGiven === -1;
    const maxThres = () => (maxAuto() ? (state.min > d.maxScore ? state.min : d.maxScore)
                                      : state.maxGiven);
    const countShown = (c) => {
      let k = 0;
      while (k < S && d.survivors[5 * k + 3] >= c) ++k;
      return k;
    };

    function viewBounds(view) {
      if (view !== 3) return bounds(d.xyz);
      const k = countShown(state.cand), hx = d.humanXyz, H3 = hx.length;
      // Each copy's vertices as pose_columns computes them; past 20M, the human's box corners.
      const corners = [];
      if (k * (H3 / 3) > 2e7) {
        const hb = bounds(hx);
        for (const x of [hb[0], hb[1]]) for (const y of [hb[2], hb[3]]) for (const z of [hb[4], hb[5]])
          corners.push(x, y, z);
      }
      const src = corners.length ? corners : hx;
      return bounds(n ? d.xyz : new Float32Array(0), (grow) => {
        for (let i = 0; i < k; ++i) {
          const m = poses.subarray(12 * i, 12 * i + 12);
          for (let j = 0; j < src.length; j += 3) {
            const x = src[j], y = src[j + 1], z = src[j + 2];
            grow(f(f(f(f(m[0] * x) + f(m[1] * y)) + f(m[2] * z)) + m[3]),
                 f(f(f(f(m[4] * x) + f(m[5] * y)) + f(m[6] * z)) + m[7]),
                 f(f(f(f(m[8] * x) + f(m[9] * y)) + f(m[10] * z)) + m[11]));
          }
        }
      });
    }
    function pose() {
      if (!poseOf[state.view]) poseOf[state.view] = startingPose(viewBounds(state.view));
      return poseOf[state.view];
    }

    // --- colours
    function recolourHeat() {
      const min = state.min, max = maxThres(), values = heat.values, bytes = heat.bytes;
      for (let l = 0; l < values.length; ++l)
        colorMap(values[l] >= min ? values[l] : 0, min, max, bytes, 4 * l);
      if (levelTable) levelTable.needsUpdate = true;
      for (const mesh of heatMeshes) {
        const u = mesh.userData, a = mesh.geometry.attributes.color;
        paint(heat.table, u.entries, u.per, u.words);
        // Past the slots, vertices no face takes its colour from: nothing to send.
        a.updateRange.offset = 0;
        a.updateRange.count = 4 * u.slots;
        a.needsUpdate = true;
      }
    }
    function recolourFigures() {
      const min = state.min, max = maxThres();
      for (let i = 0; i < S; ++i) colorMap(d.survivors[5 * i + 3], min, max, figureRgb, 3 * i);
      instanceColours.needsUpdate = true;
      shown = countShown(state.cand);
      figures.count = shown;
      figures.instanceMatrix.needsUpdate = true;
      if (selected >= shown) select(-1, false);
    }

    // --- drawing: at most one frame per animation frame, however many events ask for one.
    let pending = false;
    function draw() {
      if (pending) return;
      pending = true;
      requestAnimationFrame(() => {
        if (pending) drawNow();
      });
    }
    function drawNow() {
      pending = false;
      const t = performance.now();
      const p = pose(), m = p.m;
      // y and z turned over: the viewer's screen y points down and its depth away.
      object.matrix.set(m[0], m[1], m[2], m[3], -m[4], -m[5], -m[6], -m[7],
                        -m[8], -m[9], -m[10], -m[11], 0, 0, 0, 1);
      object.matrixWorldNeedsUpdate = true;
      camera.position.set(0, 0, p.z + FOCALE);
      camera.setViewOffset(W, H, -p.x, -p.y, W, H);
      camera.updateMatrixWorld();
      for (const mesh of plainMeshes) mesh.visible = state.view !== 2;
      for (const mesh of heatMeshes) mesh.visible = state.view === 2;
      figures.visible = state.view === 3 && shown > 0;
      marker.visible = state.view === 3 && selected >= 0;
      if (twoPass && state.view === 2) {
        // The first pass again only when the pose has changed.
        const key = object.matrix.elements.join() + "," + [p.x, p.y, p.z].join();
        if (key !== levelPose) {
          levelObject.matrix.copy(object.matrix);
          levelObject.matrixWorldNeedsUpdate = true;
          renderer.setRenderTarget(levelTarget);
          renderer.setClearColor(new THREE.Color(0, 0, -1), 1);
          renderer.render(levelWorld, camera);
          renderer.setRenderTarget(null);
          renderer.setClearColor(BACKGROUND, 1);
          levelPose = key;
        }
        renderer.render(composite, camera);
      } else {
        renderer.render(world, camera);
      }
      drawLegend();
      ++hook.frames;
      hook.timing.draw = performance.now() - t;
    }

    const legendCanvas = document.getElementById("legend");
    function drawLegend() {
      const g = legendCanvas.getContext("2d");
      g.clearRect(0, 0, W, H);
      if (state.view === 1) return;
      const min = state.min, max = maxThres();
      const x1 = W - 1 - 12, x0 = x1 - 16 + 1, y0 = 28, y1 = Math.max(y0 + 1, H - 1 - 28);
      const c = [0, 0, 0];
      for (let y = y0; y <= y1; ++y) {
        const t = f(f(y1 - y) / f(y1 - y0));
        const value = y === y0 ? max : f(min + f(t * f(max - min)));
        colorMap(value, min, max, c, 0);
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
      g.fillText(gText(max), x0 - 5, y0);
      g.fillText(gText(min), x0 - 5, y1);
    }

    // --- the table: always the shown prefix, so a move only adds or drops rows at its end.
    const tbody = document.querySelector("#candidates tbody");
    function syncTable() {
      while (tbody.rows.length > shown) tbody.deleteRow(-1);
      if (tbody.rows.length < shown) {
        const parts = [];
        for (let i = tbody.rows.length; i < shown; ++i)
          parts.push('<tr data-i="' + i + '"><td>' + d.rows[i].split(",").join("</td><td>") +
                     "</td></tr>");
        tbody.insertAdjacentHTML("beforeend", parts.join(""));
      }
      document.getElementById("shown").textContent = String(shown);
    }

    function select(i, centre) {
      const old = tbody.querySelector("tr.selected");
      if (old) old.classList.remove("selected");
      selected = i;
      if (i < 0) return;
      const m = poses.subarray(12 * i, 12 * i + 12);
      marker.matrix.set(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11],
                        0, 0, 0, 1);
      marker.matrixWorldNeedsUpdate = true;
      const row = tbody.rows[i];
      if (row) {
        row.classList.add("selected");
        row.scrollIntoView({ block: "nearest" });
      }
      if (centre) {
        // Shifts the picture so that the figure's origin lands at the window's centre.
        const p = pose(), q = p.m, s = d.survivors, o = 5 * i;
        const px = q[0] * s[o] + q[1] * s[o + 1] + q[2] * s[o + 2] + q[3];
        const py = q[4] * s[o] + q[5] * s[o + 1] + q[6] * s[o + 2] + q[7];
        const pz = q[8] * s[o] + q[9] * s[o + 1] + q[10] * s[o + 2] + q[11];
        const depth = pz + p.z + FOCALE;
        if (depth > 0) {
          p.x = (-FOCALE * px) / depth;
          p.y = (-FOCALE * py) / depth;
        }
      }
    }

    // --- controls
    const inputs = {};
    for (const key of ["min", "max", "cand"])
      inputs[key] = { text: document.getElementById(key),
                      slider: document.getElementById(key + "-slider") };
    const auto = document.getElementById("max-auto");
    {
      const values = [lowest, d.maxScore, d.run.min, d.run.max, d.run.cand, 0]
                         .filter((v) => Number.isFinite(v) && v !== -1);
      let lo = Math.min(...values), hi = Math.max(...values);
      if (!(hi > lo)) hi = lo + 1;
      for (const key of ["min", "max", "cand"]) {
        inputs[key].slider.min = String(lo);
        inputs[key].slider.max = String(hi);
      }
    }
    function showControls() {
      for (const [key, v] of [["min", state.min], ["max", maxThres()], ["cand", state.cand]]) {
        const i = inputs[key];
        if (document.activeElement !== i.text) i.text.value = floatText(v);
        if (Number.isFinite(v)) i.slider.value = String(v);
      }
      auto.checked = maxAuto();
      inputs.max.text.disabled = inputs.max.slider.disabled = maxAuto();
      const words = ["ombrelo-render"].concat(meta.arguments.slice(0, 3).map(shellWord),
                                              [state.min, state.maxGiven, state.cand].map(floatText));
      document.getElementById("command").value = words.join(" ");
      for (const b of document.querySelectorAll("#views button"))
        b.setAttribute("aria-selected", String(Number(b.dataset.view) === state.view));
    }
    function fragment() {
      return "view=" + state.view + "&min=" + floatText(state.min) + "&max=" +
             floatText(state.maxGiven) + "&cand=" + floatText(state.cand);
    }

    // What changed decides what is recoloured; everything else is drawn again as it was.
    function apply(change) {
      if (change.min !== undefined) state.min = change.min;
      if (change.max !== undefined) state.maxGiven = change.max;
      if (change.cand !== undefined) state.cand = change.cand;
      if (change.view !== undefined) state.view = change.view;
      const t0 = performance.now();
      if (change.min !== undefined || change.max !== undefined) recolourHeat();
      if (change.min !== undefined || change.max !== undefined || change.cand !== undefined)
        recolourFigures();
      const t1 = performance.now();
      syncTable();
      showControls();
      const wanted = "#" + fragment();
      if (location.hash !== wanted) history.replaceState(null, "", wanted);
      const t2 = performance.now();
      hook.timing = { colours: t1 - t0, table: t2 - t1, draw: 0 };
      draw();
    }

    function fromFragment() {
      const change = {};
      for (const part of location.hash.replace(/^#/, "").split("&")) {
        const eq = part.indexOf("=");
        if (eq < 0) continue;
        const key = decodeURIComponent(part.slice(0, eq)), value = decodeURIComponent(part.slice(eq + 1));
        if (key === "view" && ["1", "2", "3"].includes(value)) change.view = Number(value);
        else if (key === "min" || key === "max" || key === "cand") change[key] = parseThreshold(value);
      }
      return change;
    }

    for (const key of ["min", "max", "cand"]) {
      const i = inputs[key];
      i.slider.addEventListener("input", () => apply({ [key]: parseThreshold(i.slider.value) }));
      i.text.addEventListener("change", () => apply({ [key]: parseThreshold(i.text.value) }));
    }
    auto.addEventListener("change", () =>
      apply({ max: auto.checked ? -1 : maxThres() }));
    for (const b of document.querySelectorAll("#views button"))
      b.addEventListener("click", () => apply({ view: Number(b.dataset.view) }));
    window.addEventListener("hashchange", () => apply(fromFragment()));
    tbody.addEventListener("click", (e) => {
      const row = e.target.closest("tr");
      if (!row) return;
      select(Number(row.dataset.i), true);
      apply({ view: 3 });
    });

    // --- the mouse, as the viewer reads it
    let clicked = false, moved = false, x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    canvas.addEventListener("contextmenu", (e) => e.preventDefault());
    function mouse(e) {
      const buttons = e.buttons;
      if (!buttons) return;
      e.preventDefault();
      const r = canvas.getBoundingClientRect();
      const mx = Math.floor(((e.clientX - r.left) * W) / r.width);
      const my = Math.floor(((e.clientY - r.top) * H) / r.height);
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
      const p = pose(), ctrl = e.ctrlKey;
      if (buttons & 1 && !ctrl) {
        const R = f(0.45 * Math.min(W, H)), R2 = f(R * R);
        const u0 = x0 - W / 2, v0 = y0 - H / 2, u1 = x1 - W / 2, v1 = y1 - H / 2;
        const n0 = Math.hypot(u0, v0), n1 = Math.hypot(u1, v1);
        const nu0 = n0 > R ? (u0 * R) / n0 : u0, nv0 = n0 > R ? (v0 * R) / n0 : v0;
        const nw0 = Math.sqrt(Math.max(0, R2 - nu0 * nu0 - nv0 * nv0));
        const nu1 = n1 > R ? (u1 * R) / n1 : u1, nv1 = n1 > R ? (v1 * R) / n1 : v1;
        const nw1 = Math.sqrt(Math.max(0, R2 - nu1 * nu1 - nv1 * nv1));
        const u = nv0 * nw1 - nw0 * nv1, v = nw0 * nu1 - nu0 * nw1, w = nv0 * nu1 - nu0 * nv1;
        const alpha = (Math.asin(Math.min(1, Math.hypot(u, v, w) / R2)) * 180) / Math.PI;
        p.m = turned(rotation(u, v, w, -alpha), p.m);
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
      if (buttons & 1 && buttons & 2 && !ctrl) poseOf[state.view] = null;
      draw();
    }
    canvas.addEventListener("pointerdown", (e) => {
      canvas.setPointerCapture(e.pointerId);
      mouse(e);
    });
    canvas.addEventListener("pointermove", mouse);
    canvas.addEventListener("pointerup", (e) => {
      if (e.buttons) return mouse(e);
      if (clicked && !moved && e.button === 0 && state.view === 3) pick(e);
      clicked = false;
      draw();
    });
    canvas.addEventListener("wheel", (e) => {
      e.preventDefault();
      pose().z -= ((e.deltaY < 0 ? 1 : -1) * FOCALE) / 20;
      draw();
    }, { passive: false });

    const raycaster = new THREE.Raycaster();
    function pick(e) {
      const r = canvas.getBoundingClientRect();
      const ndc = new THREE.Vector2(((e.clientX - r.left) / r.width) * 2 - 1,
                                    -((e.clientY - r.top) / r.height) * 2 + 1);
      object.updateMatrixWorld(true);
      raycaster.setFromCamera(ndc, camera);
      const hit = raycaster.intersectObject(figures);
      if (hit.length) select(hit[0].instanceId, false);
      else select(-1, false);
    }

    // --- the picture
    function picture() {
      drawNow();
      const out = document.createElement("canvas");
      out.width = W;
      out.height = H;
      const g = out.getContext("2d");
      g.drawImage(canvas, 0, 0);
      g.drawImage(legendCanvas, 0, 0);
      return out;
    }
    document.getElementById("save").addEventListener("click", () => {
      picture().toBlob((blob) => {
        const a = document.createElement("a");
        a.href = URL.createObjectURL(blob);
        a.download = "view" + state.view + ".png";
        a.click();
        setTimeout(() => URL.revokeObjectURL(a.href), 1000);
      }, "image/png");
    });
    document.getElementById("copy").addEventListener("click", () => {
      const c = document.getElementById("command");
      c.select();
      if (navigator.clipboard) navigator.clipboard.writeText(c.value).catch(() => {});
    });

    // --- the read-only hook for tests and benchmarks
    function base64(bytes) {
      let s = "";
      for (let i = 0; i < bytes.length; i += 0x8000)
        s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
      return btoa(s);
    }
    // The faces of a view's object in the order a PLY of it lists them: the scene's
    // triangles and quadrangles, then in view 3 each shown copy's. `scene(p, out, o)` writes
    // primitive p's colour.
    function perFace(view, scene) {
      let faces = 0, humanFaces = 0;
      for (let p = 0; p < P; ++p) if (d.sizes[p] === 3 || d.sizes[p] === 4) ++faces;
      for (let p = 0; p < meta.humanPrimitives; ++p)
        if (d.humanSizes[p] === 3 || d.humanSizes[p] === 4) ++humanFaces;
      const copies = view === 3 ? shown : 0;
      const out = new Uint8Array(3 * (faces + copies * humanFaces));
      let o = 0;
      for (let p = 0; p < P; ++p)
        if (d.sizes[p] === 3 || d.sizes[p] === 4) {
          scene(p, out, o);
          o += 3;
        }
      for (let i = 0; i < copies; ++i)
        for (let k = 0; k < humanFaces; ++k) {
          out[o++] = figureRgb[3 * i];
          out[o++] = figureRgb[3 * i + 1];
          out[o++] = figureRgb[3 * i + 2];
        }
      return base64(out);
    }
    function faceColours(view) {
      return perFace(view, (p, out, o) => {
        const c = view === 2 ? 4 * heat.level[p] : 3 * p, rgb = view === 2 ? heat.bytes : d.rgb;
        out[o] = rgb[c];
        out[o + 1] = rgb[c + 1];
        out[o + 2] = rgb[c + 2];
      });
    }
    // The same, read from what the GPU is given: the colour of the vertex each of a face's
    // triangles ends on (the one WebGL2 takes a flat colour or level from), or of every corner
    // in WebGL1; in two passes, the table's colour at that vertex's level. A face whose
    // vertices disagree is given as magenta, which no colour scale has; one not drawn (it
    // names a missing vertex) is left black.
    function drawnColours(view) {
      const levels = view === 2 && twoPass;
      const mesh = (levels ? levelMeshes : view === 2 ? heatMeshes : plainMeshes)
                       .find((m) => m.isMesh);
      const found = new Uint8Array(4 * P).fill(0);
      if (mesh) {
        const g = mesh.geometry, index = g.index;
        const c = levels ? g.attributes.level.array : g.attributes.color.array;
        for (let t = 0; t < scene.nt; ++t) {
          const p = scene.triPrim[t];
          for (let k = index ? 2 : 0; k < 3; ++k) {
            const v = index ? index.array[3 * t + 2] : 3 * t + k;
            const o = levels ? 4 * (TABLE_WIDTH * c[2 * v] + c[2 * v + 1]) : 4 * v;
            const rgb = levels ? heat.bytes.subarray(o, o + 3) : c.subarray(o, o + 3);
            if (found[4 * p + 3] && !rgb.every((x, i) => x === found[4 * p + i]))
              found.set([255, 0, 255], 4 * p);
            else found.set([rgb[0], rgb[1], rgb[2], 1], 4 * p);
          }
        }
      }
      return perFace(view, (p, out, o) => {
        out[o] = found[4 * p];
        out[o + 1] = found[4 * p + 1];
        out[o + 2] = found[4 * p + 2];
      });
    }
    const hook = window.ombrelo;
    Object.assign(hook, {
      webgl: gl2 ? 2 : 1,
      twoPass,
      faceColours,
      drawnColours,
      figures: () => Array.from({ length: shown }, (_, i) => ({
        row: d.rows[i], colour: Array.from(figureRgb.subarray(3 * i, 3 * i + 3)) })),
      state: () => ({ view: state.view, min: state.min, max: state.maxGiven, cand: state.cand,
                      maxThres: maxThres(), selected }),
      picture: () => picture().toDataURL("image/png"),
      // Draws what is waiting for the next animation frame, then waits for the GPU.
      finish: () => {
        if (pending) drawNow();
        const gl = renderer.getContext(), px = new Uint8Array(4);
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
      },
    });

    document.getElementById("loading").hidden = true;
    document.getElementById("app").hidden = false;
    const first = fromFragment();
    Object.assign(state, {
      view: first.view || 1,
      min: first.min !== undefined ? first.min : state.min,
      maxGiven: first.max !== undefined ? first.max : state.maxGiven,
      cand: first.cand !== undefined ? first.cand : state.cand,
    });
    apply({ min: state.min, max: state.maxGiven, cand: state.cand, view: state.view });
    hook.ready = true;
  }

  window.ombrelo = { ready: false, frames: 0, error: null, timing: {} };
  start().catch((e) => {
    window.ombrelo.error = String((e && e.stack) || e);
    document.getElementById("loading").textContent = "This page cannot show the run: " + e;
  });
})();
