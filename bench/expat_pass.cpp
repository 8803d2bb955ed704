// The reference for a detector run over local feeds: reads each feed listed
// in a file (one path a line) and tokenizes it with a bare expat pass.
//
//   expat_pass FEED_LIST
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "expat_floor.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: expat_pass FEED_LIST\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream doc;
    doc << file.rdbuf();
    if (!file || !tidewire::bench::expatFloor(doc.str())) {
      std::fprintf(stderr, "expat_pass: cannot read or tokenize %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
