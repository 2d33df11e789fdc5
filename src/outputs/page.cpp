/*
 * Gathers what the HTML page needs and hands it to write_html in one call. Each model's hypotheses
 * are reduced to one heat value per scene primitive, while the survivors and the verdict are taken
 * from the caller or computed here. The page lambda holds references to all of these, so it must
 * run before the function returns.
 */
#include "outputs/page.h"

#include <stdexcept>

#include "bytes/printable.h"
#include "io/output_file.h"
#include "io/write_html.h"
#include "visualisation.h"

using cimg_library::CImg;
using cimg_library::CImgList;

namespace {

// One heat value a scene primitive: its primitive_weight of max_weights.
std::vector<float> primitive_heat(const CImg<float>& scene_vertices,
                                  const CImgList<unsigned int>& scene_primitives,
                                  const std::vector<hypothesis>& sorted, float heat_radius) {
  std::vector<float> heat(scene_primitives.size());
  CImg<float> weights;
  max_weights(scene_vertices, sorted, weights, heat_radius);
  // An image with fewer than three rows has no full coordinates, so the vertex count passed on is
  // 0 instead of its width.
  const unsigned int n = scene_vertices.height() >= 3 ? scene_vertices.width() : 0;
  for (unsigned int p = 0; p < scene_primitives.size(); ++p)
    heat[p] = primitive_weight(scene_primitives[p], weights.data(), n);
  return heat;
}

}  // namespace

void write_page(const CImg<float>& scene_vertices, const CImgList<unsigned int>& scene_primitives,
                const CImgList<unsigned char>& scene_colors, const CImg<float>& human_vertices,
                const CImgList<unsigned int>& human_primitives,
                const std::vector<hypothesis>& sorted, const std::array<int, 3>& tenths,
                const std::array<float, 3>& thresholds, float max_score, float heat_radius,
                const std::vector<std::string>& arguments, const std::string& path,
                std::ostream* console, const std::vector<hypothesis>* annotations,
                const match_tolerance* tolerance, const std::vector<hypothesis>* given_survivors,
                const std::vector<hypothesis>* sorted_b, float max_score_b,
                const verdict* matched) {
  const std::vector<float> heat =
      primitive_heat(scene_vertices, scene_primitives, sorted, heat_radius);
  std::vector<float> heat_b;
  if (sorted_b) heat_b = primitive_heat(scene_vertices, scene_primitives, *sorted_b, heat_radius);
  // Without a second model heat_b is empty and write_html receives nullptr in place of this
  // object.
  const html_compare compare{&heat_b, max_score_b};
  std::vector<hypothesis> own_survivors;
  if (!given_survivors) survivors(sorted, tenths, own_survivors);
  // Binds to whichever list exists without copying the caller's; own_survivors is declared outside
  // the branch so that the reference stays valid.
  const std::vector<hypothesis>& survived = given_survivors ? *given_survivors : own_survivors;
  verdict own_verdict;
  html_verdict tab;
  if (annotations) {
    const match_tolerance t = tolerance ? *tolerance : default_match_tolerance(tenths);
    if (!matched) evaluate(survived, *annotations, t, own_verdict);
    const verdict& v = matched ? *matched : own_verdict;
    // tab keeps the address of the verdict's annotation list, which has to outlive this block;
    // that is why own_verdict is declared before it.
    tab = {annotations, &v.annotation, {t.x, t.y, t.z, t.angle}, v.average_precision};
  }
  const auto page = [&](std::ostream& out) {
    write_html(scene_vertices, scene_primitives, scene_colors, human_vertices, human_primitives,
               heat, survived, thresholds, max_score, heat_radius, arguments, out,
               annotations ? &tab : nullptr, sorted_b ? &compare : nullptr);
  };
  if (path == "-") {
    write_standard_output(page);
    return;
  }
  try {
    write_file(path, page);
  } catch (const std::invalid_argument& e) {
    // An invalid_argument raised while the file is being written leaves as a runtime_error that
    // names the path.
    throw std::runtime_error("Cannot write '" + printable_path(path) + "': " + e.what());
  }
  if (console) *console << "Wrote " << printable_path(path) << std::endl;
}
