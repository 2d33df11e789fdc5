#include "outputs/candidates_csv.h"

#include "bytes/printable.h"
#include "io/float_text.h"
#include "io/output_file.h"

void write_candidates_csv(const std::vector<hypothesis>& list, std::ostream& out) {
  out << "x,y,z,angle,score\n";
  std::string line;
  for (const hypothesis& h : list) {
    line = float_text(h.x);
    line += ',';
    line += float_text(h.y);
    line += ',';
    line += float_text(h.z);
    line += ',';
    line += float_text(h.angle);
    line += ',';
    line += float_text(h.score);
    line += '\n';
    out << line;
  }
}

void write_candidates_table(const std::vector<hypothesis>& list, const std::string& path,
                            std::ostream& console) {
  const auto write = [&](std::ostream& out) { write_candidates_csv(list, out); };
  if (path == "-") {
    write_standard_output(write);
    return;
  }
  write_file(path, write);
  console << "Wrote " << printable_path(path) << std::endl;
}
