/*
 * Compiles fixed patterns with RE2, keeping input order, and ends the process at the first one
 * that fails to compile.
 */
#include "base/text/patterns.hpp"

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>

namespace tidewire {

std::vector<std::unique_ptr<re2::RE2>> mustRegexes(const std::vector<std::string>& patterns) {
  std::vector<std::unique_ptr<re2::RE2>> out;
  for (const std::string& pattern : patterns) {
    // Quiet stops RE2 from logging; the error is printed below instead.
    auto re = std::make_unique<re2::RE2>(pattern, RE2::Quiet);
    if (!re->ok()) {
      std::fprintf(stderr, "bad built-in pattern %s: %s\n", pattern.c_str(), re->error().c_str());
      std::abort();
    }
    out.push_back(std::move(re));
  }
  return out;
}

}  // namespace tidewire
