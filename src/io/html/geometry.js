// ------------------------------------------------------------------------------------------
// The viewer's geometry: the pose is CImg's 3 × 4 matrix on the object, then the x, y, z
// offsets; a point lands at (x_offset + W/2 + 500 x / (z + z_offset + 500), ...) with y down.
"use strict";

// Twin of object_bounds: x, y, z's lowest and highest; extra(grow) adds more points.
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

// Twin of starting_pose, in the 640 × 480 window.
function startingPose(b) {
  const delta = f(Math.max(f(b[1] - b[0]), f(b[3] - b[2]), f(b[5] - b[4])));
  const ratio = delta > 0 ? f(f(2 * Math.min(W, H)) / f(3 * delta)) : 1;
  const dx = f(f(b[1] + b[0]) / 2), dy = f(f(b[3] + b[2]) / 2), dz = f(f(b[5] + b[4]) / 2);
  return {
    m: [ratio, 0, 0, -f(ratio * dx), 0, ratio, 0, -f(ratio * dy), 0, 0, ratio, -f(ratio * dz)],
    x: 0, y: 0, z: 0,
  };
}

// Twin of CImg's rotation_matrix(x, y, z, w): a turn of w degrees about the axis (x, y, z).
function rotation(x, y, z, w) {
  const n = Math.hypot(x, y, z);
  let X = 0, Y = 0, Z = 1;
  if (n > 0) { X = x / n; Y = y / n; Z = z / n; }
  const a = (w * Math.PI) / 180, c = Math.cos(a), omc = 1 - c, s = Math.sin(a);
  return [X * X * omc + c, X * Y * omc - Z * s, X * Z * omc + Y * s,
          X * Y * omc + Z * s, Y * Y * omc + c, Y * Z * omc - X * s,
          X * Z * omc - Y * s, Y * Z * omc + X * s, Z * Z * omc + c];
}

// The product r × m of a 3 × 3 turn and a 3 × 4 pose, as the viewer turns its pose.
function turned(r, m) {
  const out = new Array(12);
  for (let i = 0; i < 3; ++i)
    for (let k = 0; k < 4; ++k)
      out[4 * i + k] = f(r[3 * i] * m[k] + r[3 * i + 1] * m[4 + k] + r[3 * i + 2] * m[8 + k]);
  return out;
}

// Twin of make_pose: a turn about y by the angle, from its quaternion, then the position.
function figurePose(x, y, z, angle) {
  const half = f(angle * 0.5), Y = f(Math.sin(half)), Wq = f(Math.cos(half));
  const a = f(1 - f(2 * f(Y * Y))), s = f(2 * f(-f(Y * Wq)));
  return [a, 0, s, x, 0, 1, 0, y, f(-s), 0, a, z];
}

// A view's box: the scene's, and in views 3 and 4 each shown copy's vertices as pose_columns
// computes them (object_bounds of the view's display object); past 20M vertices, the human's
// box corners instead, to bound the cost. View 4's copies are the candidates', then those at
// the annotations missed (the verdict's order: the first missedShown of v.order).
function viewBounds(pg, view) {
  const d = pg.d;
  if (view !== 3 && view !== 4) return bounds(d.xyz);
  const k = countShown(d.survivors, pg.state.cand), hx = d.humanXyz, H3 = hx.length;
  const copies = [[pg.poses, k, null]];
  if (view === 4) {
    const v = pg.verdict;
    copies.push([v.poses, v.annotations - v.matchedBefore[k], v.order]);
  }
  const count = copies.reduce((n, c) => n + c[1], 0);
  const corners = [];
  if (count * (H3 / 3) > 2e7) {
    const hb = bounds(hx);
    for (const x of [hb[0], hb[1]]) for (const y of [hb[2], hb[3]]) for (const z of [hb[4], hb[5]])
      corners.push(x, y, z);
  }
  const src = corners.length ? corners : hx;
  return bounds(pg.n ? d.xyz : new Float32Array(0), (grow) => {
    for (const [poses, n, order] of copies) for (let c = 0; c < n; ++c) {
      const i = order ? order[c] : c, m = poses.subarray(12 * i, 12 * i + 12);
      for (let j = 0; j < src.length; j += 3) {
        const x = src[j], y = src[j + 1], z = src[j + 2];
        grow(f(f(f(f(m[0] * x) + f(m[1] * y)) + f(m[2] * z)) + m[3]),
             f(f(f(f(m[4] * x) + f(m[5] * y)) + f(m[6] * z)) + m[7]),
             f(f(f(f(m[8] * x) + f(m[9] * y)) + f(m[10] * z)) + m[11]));
      }
    }
  });
}

// The pose of the view shown, its starting pose until the mouse moves it.
function pose(pg) {
  const view = pg.state.view, poseOf = pg.poseOf;
  if (!poseOf[view]) poseOf[view] = startingPose(viewBounds(pg, view));
  return poseOf[view];
}

// Shifts the picture so that figure i's origin lands at the window's centre; `at` (x, y, z
// at o) is the survivors', or the annotations' with `stride` 4.
function centreOn(pg, i, at = pg.d.survivors, stride = 5) {
  const p = pose(pg), q = p.m, s = at, o = stride * i;
  const px = q[0] * s[o] + q[1] * s[o + 1] + q[2] * s[o + 2] + q[3];
  const py = q[4] * s[o] + q[5] * s[o + 1] + q[6] * s[o + 2] + q[7];
  const pz = q[8] * s[o] + q[9] * s[o + 1] + q[10] * s[o + 2] + q[11];
  const depth = pz + p.z + FOCALE;
  if (depth > 0) {
    p.x = (-FOCALE * px) / depth;
    p.y = (-FOCALE * py) / depth;
  }
}

// The viewer's trackball: the turn that takes the drag from (x0, y0) to (x1, y1) on a
// sphere of 0.45 × the window's smaller side about its centre. Twin of follow_mouse's left
// button.
function dragTurn(x0, y0, x1, y1) {
  const R = f(0.45 * Math.min(W, H)), R2 = f(R * R);
  const u0 = x0 - W / 2, v0 = y0 - H / 2, u1 = x1 - W / 2, v1 = y1 - H / 2;
  const n0 = Math.hypot(u0, v0), n1 = Math.hypot(u1, v1);
  const nu0 = n0 > R ? (u0 * R) / n0 : u0, nv0 = n0 > R ? (v0 * R) / n0 : v0;
  const nw0 = Math.sqrt(Math.max(0, R2 - nu0 * nu0 - nv0 * nv0));
  const nu1 = n1 > R ? (u1 * R) / n1 : u1, nv1 = n1 > R ? (v1 * R) / n1 : v1;
  const nw1 = Math.sqrt(Math.max(0, R2 - nu1 * nu1 - nv1 * nv1));
  const u = nv0 * nw1 - nw0 * nv1, v = nw0 * nu1 - nu0 * nw1, w = nv0 * nu1 - nu0 * nv1;
  const alpha = (Math.asin(Math.min(1, Math.hypot(u, v, w) / R2)) * 180) / Math.PI;
  return rotation(u, v, w, -alpha);
}
