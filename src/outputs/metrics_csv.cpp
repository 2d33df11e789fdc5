/*
 * Formats a verdict as a CSV table, one line per threshold row, and as a single console sentence
 * about the average precision and the best row. The table passes through save_metrics, which
 * chooses between standard output and a file, and the console notice follows only once that has
 * returned.
 */
#include "outputs/metrics_csv.h"

#include <cstdio>

#include "bytes/printable.h"
#include "io/float_text.h"
#include "io/output_file.h"

void write_metrics_csv(const verdict& v, std::ostream& out) {
  out << "cand_thres,candidates,matched,unmatched,missed,precision,recall,f1\n";
  std::string line;
  for (const metrics_row& row : v.rows) {
    line = float_text(row.cand_thres);
    for (const std::size_t count : {row.candidates, row.matched, row.unmatched, row.missed}) {
      line += ',';
      line += std::to_string(count);
    }
    line += ',';
    line += double_text(row.precision);
    line += ',';
    // Without annotations this field and the next stay empty while their commas remain, so a row
    // still has eight fields.
    if (v.annotations) line += double_text(row.recall);
    line += ',';
    if (v.annotations) line += double_text(row.f1);
    line += '\n';
    out << line;
  }
}

void save_metrics(const std::string& path, const verdict& v) {
  const auto write = [&v](std::ostream& out) { write_metrics_csv(v, out); };
  if (path == "-")
    write_standard_output(write);
  else
    write_file(path, write);
}

void write_metrics_table(const verdict& v, const std::string& path, std::ostream& console) {
  save_metrics(path, v);
  if (path != "-") console << "Wrote " << printable_path(path) << std::endl;
}

std::string fixed4(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string verdict_line(const verdict& v) {
  if (!v.annotations) return "Average precision undefined (no annotations)";
  const std::string head = "Average precision " + fixed4(v.average_precision) + " over " +
                           std::to_string(v.annotations) + " annotations; ";
  // best is an index into rows, and one at or past the end means there is no best row, so this
  // test must precede the indexing below.
  if (v.best >= v.rows.size()) return head + "no candidates";
  const metrics_row& best = v.rows[v.best];
  return head + "best F1 " + fixed4(best.f1) + " at cand_thres " + float_text(best.cand_thres) +
         " (precision " + fixed4(best.precision) + ", recall " + fixed4(best.recall) + ")";
}
