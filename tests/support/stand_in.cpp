#include "support/stand_in.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>


namespace tidewire::testing {
namespace {

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  // Each ' becomes '\'' (close the quote, an escaped quote, reopen), so it's turns into 'it'\''s'
  // and sh reads any text literally.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  // A log that does not exist yet gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

StandInBin::StandInBin() = default;

void StandInBin::add(const std::string& name, int status, const std::string& output) {
  std::string log = log_.file(name);
  std::string script = "#!/bin/sh\n: > " + shellQuote(log + ".args") + "\n" +
                       "for arg in \"$@\"; do printf '%s\\n' \"$arg\" >> " +
                       shellQuote(log + ".args") + "; done\n" + "/usr/bin/env > " +
                       shellQuote(log + ".env") + "\n" + "printf '%s' " + shellQuote(output) +
                       "\n" + "exit " + std::to_string(status) + "\n";
  std::string path = bin_.write(name, script);
  ::chmod(path.c_str(), 0755);
}

bool StandInBin::called(const std::string& name) const {
  return std::filesystem::exists(log_.file(name + ".args"));
}

std::vector<std::string> StandInBin::args(const std::string& name) const {
  return readLines(log_.file(name + ".args"));
}

std::map<std::string, std::string> StandInBin::env(const std::string& name) const {
  std::map<std::string, std::string> values;
  for (const std::string& line : readLines(log_.file(name + ".env"))) {
    // Splits at the first '=', so a value may itself hold '='; a line without one is skipped.
    auto eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace tidewire::testing
