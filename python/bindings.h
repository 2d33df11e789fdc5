#pragma once
// The module's groups, one file each, bound in this order by PYBIND11_MODULE.

#include <pybind11/pybind11.h>

void init_mesh(pybind11::module_& m);        // Mesh, read_mesh
void init_heat(pybind11::module_& m);        // heat_weights, heat_colours, max_weights
void init_candidates(pybind11::module_& m);  // read_hypotheses, candidates, survivors
void init_verdict(pybind11::module_& m);     // read_annotations, Verdict, evaluate
void init_outputs(pybind11::module_& m);     // render, export, write_html
void init_report(pybind11::module_& m);      // report
