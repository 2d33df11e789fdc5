/*
 * Turns a list of hypotheses into CSV text and delivers it to a file or to standard output. The
 * row writer knows only a stream; the table function wraps it in a lambda, so both destinations
 * receive the same text.
 */
#include "outputs/candidates_csv.h"

#include <cassert>

#include "bytes/printable.h"
#include "io/float_text.h"
#include "io/output_file.h"

void write_candidates_csv(const std::vector<hypothesis>& list, std::ostream& out,
                          const std::vector<std::int64_t>* annotation) {
  assert((!annotation || annotation->size() >= list.size()) && "an annotation per candidate");
  out << (annotation ? "x,y,z,angle,score,annotation\n" : "x,y,z,angle,score\n");
  std::string line;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const hypothesis& h = list[i];
    line = float_text(h.x);
    line += ',';
    line += float_text(h.y);
    line += ',';
    line += float_text(h.z);
    line += ',';
    line += float_text(h.angle);
    line += ',';
    line += float_text(h.score);
    if (annotation) {
      line += ',';
      // A negative entry leaves the field empty but its comma stays, so the row keeps six fields:
      // entry 3 ends the line in ",3" and entry -1 in a bare ",".
      if ((*annotation)[i] >= 0) line += std::to_string((*annotation)[i]);
    }
    line += '\n';
    out << line;
  }
}

void write_candidates_table(const std::vector<hypothesis>& list, const std::string& path,
                            std::ostream& console, const std::vector<std::int64_t>* annotation) {
  const auto write = [&](std::ostream& out) { write_candidates_csv(list, out, annotation); };
  if (path == "-") {
    write_standard_output(write);
    return;
  }
  write_file(path, write);
  console << "Wrote " << printable_path(path) << std::endl;
}
