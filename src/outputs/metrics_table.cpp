/*
 * Saves the metrics first, then names the file on console unless path is "-".
 */
#include "outputs/metrics_table.h"

#include "bytes/printable.h"
#include "io/write_metrics.h"

void write_metrics_table(const verdict& v, const std::string& path, std::ostream& console) {
  save_metrics(path, v);
  if (path != "-") console << "Wrote " << printable_path(path) << std::endl;
}
