#pragma once
// Marker builders: each appends one axis-aligned cuboid (8 vertices, 6 quadrangles, one colour
// per face) to a mesh object given as primitives, vertices, colors.

#include <CImg.h>
