"""What the views must hold, worked out here from the rules alone, in single precision.

Independent of the product's code: the end-to-end tests compare the objects that the viewer
saves against these values.
"""

import ctypes
import ctypes.util

import numpy as np

F = np.float32
_libc = ctypes.CDLL(ctypes.util.find_library("c"))
_libc.strtof.restype = ctypes.c_float
_libc.strtof.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
_libm = ctypes.CDLL(ctypes.util.find_library("m"))
_libm.sincosf.restype = None
_libm.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float),
                          ctypes.POINTER(ctypes.c_float)]

BOTTOM = (0, 0, 144)
GRAY = (160, 160, 160)


def number(text):
    """A number of a mesh or response file as the readers take it: straight to float."""
    return F(_libc.strtof(text.encode(), None))


def threshold(text):
    """A threshold argument: strtod, then narrowed to float."""
    return F(float(text))


def resolve_max(min_thres, max_thres, max_score):
    if max_thres != F(-1):
        return max_thres
    return min_thres if min_thres > max_score else max_score


def color_map(value, lo, hi):
    """The colour scale, as an (r, g, b) tuple."""
    with np.errstate(all="ignore"):
        d = F(value) - F(lo)
        if d < 0:
            return BOTTOM
        r = F(hi) - F(lo)
        q = r * F(0.25)
        q2 = q + q
        q3 = q * F(3)
        if d < q:
            return (0, 0, 144 + int((d * F(111)) / q))
        if d < q2:
            return (0, int(((d - q) * F(255)) / q), 255)
        if d < q3:
            red = int(((d - q2) * F(255)) / q)
            return (red, 255, 255 - red)
        if d < r:
            return (255, int(F(255) - ((d - q3) * F(255)) / q), 0)
        return (255, 0, 0)


def stored(face):
    """The vertex indices of a face as CImg's OFF reader stores them: it turns triangles
    and quadrangles around (a b c -> a c b, a b c d -> a d c b), and its writer turns them
    back, so a saved face lists them in file order."""
    if len(face) == 3:
        return (face[0], face[2], face[1])
    if len(face) == 4:
        return (face[0], face[3], face[2], face[1])
    return tuple(face)


def vertex_weights(vertices, hypotheses, min_thres):
    """The heat map's vertex weights; hypotheses are (x, y, z, angle, score) float tuples."""
    weights = [F(0)] * len(vertices)
    for x, y, z, _angle, score in hypotheses:
        if not score >= min_thres:
            continue
        for j, (vx, vy, vz) in enumerate(vertices):
            dx, dy, dz = F(vx) - x, F(vy) - y, F(vz) - z
            s = (dx * dx + dy * dy) + dz * dz
            if s < F(250000) and score > weights[j]:
                weights[j] = score
    return weights


def heat_colours(vertices, primitives, hypotheses, min_thres, max_thres):
    """The colour of each stored primitive in view 2. A point or a segment takes the
    largest weight among the indices it has; longer primitives their first three."""
    weights = vertex_weights(vertices, hypotheses, min_thres)
    colours = []
    for primitive in primitives:
        m = weights[primitive[0]]
        for k in primitive[1:3]:
            if weights[k] > m:
                m = weights[k]
        colours.append(color_map(m, min_thres, max_thres))
    return colours


def centred(vertices):
    """The human's vertices with the centre of its bounding box moved to the origin."""
    v = np.array(vertices, dtype=F)
    return v - (v.min(axis=0) + v.max(axis=0)) / F(2)


def sincosf(angle):
    s, c = ctypes.c_float(), ctypes.c_float()
    _libm.sincosf(F(angle), ctypes.byref(s), ctypes.byref(c))
    return F(s.value), F(c.value)


def posed(centred_vertices, x, y, z, angle):
    """The centred human turned about y by angle and moved to (x, y, z)."""
    sn, cs = sincosf(F(angle) * F(0.5))
    c = F(1) - F(2) * (sn * sn)
    s = F(2) * (sn * cs)
    # Rows of the pose: (c, 0, -s, x), (0, 1, 0, y), (s, 0, c, z).
    rows = ((c, F(0), -s, F(x)), (F(0), F(1), F(0), F(y)), (s, F(0), c, F(z)))
    out = np.empty_like(centred_vertices)
    for j, (vx, vy, vz) in enumerate(centred_vertices):
        for i, (p0, p1, p2, p3) in enumerate(rows):
            out[j, i] = ((p0 * vx + p1 * vy) + p2 * vz) + p3 * F(1)
    return out
