// The feed reader's share of a detector run over local feeds: reads each
// feed listed in a file (one path a line) and walks it with parseFeedEntries
// (what the detector reads feeds with), no entry limit, so it reads the same
// bytes as expat_pass on the same list.
//
//   feed_pass FEED_LIST
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "sources/feeds.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: feed_pass FEED_LIST\n");
    return 2;
  }
  std::ifstream list(argv[1]);
  size_t items = 0;
  for (std::string path; std::getline(list, path);) {
    if (path.empty()) continue;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream doc;
    doc << file.rdbuf();
    if (!file) {
      std::fprintf(stderr, "feed_pass: cannot read %s\n", path.c_str());
      return 1;
    }
    auto records = tidewire::parseFeedEntries(doc.str(), path, 0);
    if (!records) {
      std::fprintf(stderr, "feed_pass: %s: %s\n", path.c_str(), records.error().message.c_str());
      return 1;
    }
    items += records->size();
  }
  std::printf("%zu items\n", items);
  return 0;
}
