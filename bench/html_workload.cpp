// Writes the page benchmark's inputs (bench/html_bench.py): the workload's room as binary PLY,
// its human, and its detections as a response file.
#include <fstream>
#include <iostream>
#include <string>

#include "io/write_ply.h"
#include "workload.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: ombrelo_html_workload DIR VERTICES HUMAN_VERTICES HYPOTHESES\n";
    return 2;
  }
  const std::string dir = argv[1];
  const workload::mesh room = workload::room(std::stoul(argv[2]));
  const workload::mesh human = workload::human(std::stoul(argv[3]));
  {
    std::ofstream out(dir + "/room.ply", std::ios::binary);
    write_ply(room.vertices, room.primitives, room.colors, out);
  }
  {
    std::ofstream out(dir + "/human.ply", std::ios::binary);
    write_ply(human.vertices, human.primitives, human.colors, out);
  }
  std::ofstream(dir + "/responses.txt")
      << workload::response_text(workload::detections(std::stoul(argv[4])));
  return 0;
}
