// The health check: where the program and its bundle are, which credentials
// and sources are available, which agent runtimes are present, and what to do
// about each problem, as a report or as one JSON document ("doctor --json").
// It only reads; nothing it finds is an error.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/json/json.hpp"

namespace tidewire {

/// The X developer documentation page on bearer tokens.
std::string xBearerTokenDocsURL();

/// True when an executable of the name is found on the search path.
bool commandAvailable(const std::string& name);

/// One member per runtime: "detected" and "skills_dir".
Value runtimeStatus();

/// Whether any X bearer-token variable of the run configuration has a value.
bool xAPIConfigured();

/// The "doctor" command.
int cmdDoctor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
