#pragma once
// The run sequence that Ombrelo and ombrelo-render share: both meshes, the response file, the
// thresholds and the sort, then the three display objects, each handed over to be shown.

#include <CImg.h>

#include <array>
#include <functional>
#include <vector>

#include "hypotheses.h"

//! Shows one view and returns when it has ended.
//! \param view  1, 2 or 3.
//! \param vertices, primitives, colors  the display object of that view; valid for the call.
using show_function = std::function<void(int view, const cimg_library::CImg<float>& vertices,
                                         const cimg_library::CImgList<unsigned int>& primitives,
                                         const cimg_library::CImgList<unsigned char>& colors)>;

//! Runs the fixed sequence on the six positional arguments (scene, human, response file,
//! min_thres, max_thres, cand_thres) with its console lines, and calls show for views 1, 2
//! and 3 in turn.
//! \param arguments  six C strings, exactly as the user typed them.
//! \param thresholds  set to min_thres, max_thres and cand_thres as resolved, before view 1.
//! \param candidates  set to the hypotheses view 3 shows, in order, before view 3.
//! \throw cimg_library::CImgException from the mesh readers and from whatever show throws;
//!   std::runtime_error "view N would need ..., ... are available" when a display object
//!   would not fit in the memory left, before it is built; std::bad_alloc when memory runs
//!   out where the estimate did not foresee it.
void run_sequence(const char* const* arguments, const show_function& show,
                  std::array<float, 3>& thresholds, std::vector<hypothesis>& candidates);
