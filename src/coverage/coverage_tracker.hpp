// Coverage trackers: the tracker configuration ("tracker.json": a list of
// keywords, each with what it means), its validation, the status record of
// a tracker (files, runs and the counts kept in the store), and the
// `coverage list`, `init`, `status` and `open` commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

int cmdCoverageList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdCoverageInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdCoverageStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdCoverageOpen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

/// The usable keyword entries of a configuration, in order: objects as they
/// are, non-blank texts as {"keyword": text, "means": text} (trimmed);
/// other elements are skipped.
std::vector<Value> coverageKeywords(const Value& config);

/// Fails with the documented message for an empty keyword list or the first
/// entry (1-based among usable entries) missing its keyword or meaning.
Status validateCoverageConfig(const Value& config);

/// The status record of a tracker (the argument is slugified).
Value coverageStatus(const std::string& slug);

/// The status records of every tracker directory holding a configuration,
/// sorted by slug; empty when the coverage home cannot be read.
std::vector<Value> coverageList();

/// The tracker's run directories as full paths, ascending.
std::vector<std::string> coverageRuns(const std::string& slug);

}  // namespace tidewire
