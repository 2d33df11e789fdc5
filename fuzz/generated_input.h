#pragma once
// Small scenes, humans and hypothesis lists built from fuzzer bytes.

#include <CImg.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "hypotheses.h"

namespace generated {

//! A float that is often a plain small value and sometimes anything (NaN, infinities, huge).
inline float number(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return static_cast<float>(in.ConsumeIntegralInRange<int>(-2000, 2000));
    case 1:
      return in.ConsumeFloatingPointInRange<float>(-1000.0f, 1000.0f);
    case 2:
      return in.ConsumeProbability<float>();
    default:
      return in.ConsumeFloatingPoint<float>();
  }
}

//! Up to max_vertices vertices and max_primitives primitives of 1 to 5 indices; with
//! any_index, some indices lie at or beyond the vertex count (a scene may hold such faces,
//! a checked human may not).
inline void mesh(FuzzedDataProvider& in, int max_vertices, int max_primitives, bool any_index,
                 cimg_library::CImg<float>& vertices,
                 cimg_library::CImgList<unsigned int>& primitives) {
  const int n = in.ConsumeIntegralInRange<int>(0, max_vertices);
  vertices.assign();
  if (n) {
    vertices.assign(static_cast<unsigned int>(n), 3);
    for (float& v : vertices) v = number(in);
  }
  const int p = in.ConsumeIntegralInRange<int>(0, max_primitives);
  primitives.assign();
  for (int i = 0; i < p; ++i) {
    if (!any_index && !n) break;
    const unsigned int size = in.ConsumeIntegralInRange<unsigned int>(1, 5);
    const unsigned int top =
        any_index ? static_cast<unsigned int>(n) + 2 : static_cast<unsigned int>(n) - 1;
    cimg_library::CImg<unsigned int> primitive(1, size);
    for (unsigned int& index : primitive) index = in.ConsumeIntegralInRange<unsigned int>(0, top);
    primitives.insert(primitive);
  }
}

//! Up to max_entries hypotheses with arbitrary fields, sorted as the run sorts them.
inline std::vector<hypothesis> hypotheses(FuzzedDataProvider& in, int max_entries) {
  std::vector<hypothesis> list(
      in.ConsumeIntegralInRange<std::size_t>(0, static_cast<std::size_t>(max_entries)));
  for (hypothesis& h : list) {
    h.x = number(in);
    h.y = number(in);
    h.z = number(in);
    h.angle = number(in);
    h.score = number(in);
  }
  sort_hypotheses(list);
  return list;
}

}  // namespace generated
