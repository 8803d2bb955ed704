/*
 * Implements the coverage tracker commands. `init` reads a tracker JSON, validates its keywords
 * and writes it atomically under the slug's coverage directory. `status`, `list` and `open` build
 * one status record per slug from the config file, the run subdirectories and the counts read from
 * the store. Validation, `init` and `status` all take their keywords from coverageKeywords, so
 * they count the same entries. Results go to `out` as JSON or a path, and errors go to `err`.
 */
#include "coverage/coverage_tracker.hpp"

#include <algorithm>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "detector/store.hpp"
#include "detector/detector_plan.hpp"
#include "install/workspace.hpp"
#include "pipeline/step_io.hpp"

namespace tidewire {
namespace {

constexpr const char* kInitUsage = "usage: tidewire coverage init [slug] --config tracker.json";

/// The slug of `coverage init`: the first positional, else the
/// configuration's name, else "coverage".
std::string initSlug(const std::vector<std::string>& positionals, const Value& config) {
  // Only the first positional is used, and it wins over the configuration's name.
  if (!positionals.empty()) return slugify(positionals.front());
  std::string name = stringValue(config.get("name"));
  return slugify(name.empty() ? "coverage" : name);
}

Status saveTracker(const std::string& slug, const Value& config) {
  // The directory is made first so the atomic write has a place to land; a failure here is
  // returned unchanged and nothing is written.
  if (auto made = makeDirs(coverageDir(slug), 0755); !made) return made;
  return writeFileAtomic(coverageConfigPath(slug), toJSON(config), 0644);
}

Value initResult(const std::string& slug, size_t keywordCount) {
  Value result = Value(Object{});
  result["slug"] = slug;
  result["coverage_dir"] = coverageDir(slug);
  result["config_path"] = coverageConfigPath(slug);
  result["keyword_count"] = static_cast<int64_t>(keywordCount);
  return result;
}

/// The tracker's stored counts: zero when the store cannot be opened or a
/// count fails (the status still shows the tracker's files).
CoverageCounts storedCounts(const std::string& slug) {
  auto store = Store::open("");
  if (!store) return {};
  auto counts = (*store)->coverageCounts(slug);
  return counts ? *counts : CoverageCounts{};
}

}  // namespace

std::vector<Value> coverageKeywords(const Value& config) {
  std::vector<Value> keywords;
  const Value& list = config.get("keywords");
  if (!list.isArray()) return keywords;
  for (const Value& entry : list.array()) {
    if (entry.isObject()) {
      // Objects are kept as they are, so an object lacking "keyword" or "means" is caught by
      // validateCoverageConfig, not here.
      keywords.push_back(entry);
    } else if (entry.isString() && !trim(entry.str()).empty()) {
      Value expanded = Value(Object{});
      expanded["keyword"] = trim(entry.str());
      expanded["means"] = trim(entry.str());
      keywords.push_back(std::move(expanded));
    }
  }
  return keywords;
}

Status validateCoverageConfig(const Value& config) {
  std::vector<Value> keywords = coverageKeywords(config);
  // Only usable entries count, so a list holding nothing but blank strings or numbers fails here.
  if (keywords.empty()) return fail("coverage tracker config must include at least one keyword");
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (stringValue(keywords[i].get("keyword")).empty()) {
      // The index counts usable entries only: for ["", {"means": "x"}] the object is reported as
      // keyword 1.
      return fail("coverage keyword {} is missing keyword", i + 1);
    }
    if (stringValue(keywords[i].get("means")).empty()) {
      return fail("coverage keyword {} is missing means", i + 1);
    }
  }
  return {};
}

std::vector<std::string> coverageRuns(const std::string& slug) {
  return subdirectories(coverageRunsDir(slug));
}

Value coverageStatus(const std::string& argument) {
  std::string slug = slugify(argument);
  std::string configPath = coverageConfigPath(slug);
  std::vector<std::string> runs = coverageRuns(slug);
  Value name;
  int64_t keywordCount = 0;
  // A missing or unreadable config leaves name null and keyword_count 0, while runs and stored
  // counts are still reported.
  if (auto config = readJSONMap(configPath)) {
    std::string text = stringValue(config->get("name"));
    if (!text.empty()) name = text;
    keywordCount = static_cast<int64_t>(coverageKeywords(*config).size());
  }
  CoverageCounts counts = storedCounts(slug);

  Value status = Value(Object{});
  status["slug"] = slug;
  status["name"] = std::move(name);
  // This checks that the file exists, independently of whether it parsed above.
  status["exists"] = fileExists(configPath);
  status["coverage_dir"] = coverageDir(slug);
  status["config_path"] = configPath;
  status["keyword_count"] = keywordCount;
  status["run_count"] = static_cast<int64_t>(runs.size());
  // The last entry in the ascending order coverageRuns returns, or null when there are no runs.
  status["latest_run_dir"] = runs.empty() ? Value() : Value(runs.back());
  status["store_path"] = storeDisplayName("");
  status["stored_articles"] = counts.storedArticles;
  status["stored_alerts"] = counts.storedAlerts;
  return status;
}

std::vector<Value> coverageList() {
  std::vector<Value> records;
  for (const std::string& dir : subdirectories(coverageHomeDir())) {
    std::string slug = slugify(baseName(dir));
    // Directories without a config file are skipped; the slug is re-slugified from the directory
    // name before the lookup.
    if (fileExists(coverageConfigPath(slug))) records.push_back(coverageStatus(slug));
  }
  // Records are sorted by slug so the output order does not depend on the order subdirectories
  // returns.
  std::sort(records.begin(), records.end(), [](const Value& a, const Value& b) {
    return a.get("slug").str() < b.get("slug").str();
  });
  return records;
}

int cmdCoverageList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("coverage list", err);
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  if (!flags.args().empty()) return failf(err, "usage: tidewire coverage list");
  Value list = Value::emptyArray();
  for (Value& record : coverageList()) list.push_back(std::move(record));
  writeJSON(out, list);
  return 0;
}

int cmdCoverageInit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("coverage init", err);
  std::string configPath;
  bool force = false;
  flags.stringFlag("config", &configPath, "", "Coverage tracker JSON to save");
  flags.boolFlag("force", &force, false, "Overwrite an existing coverage tracker config");
  // Reordering lets `--config` follow the positional slug, as in `coverage init news --config
  // t.json`.
  if (flags.parse(reorderIntermixedFlags(args, {"config"})) != FlagSet::Outcome::Ok) return 2;
  if (configPath.empty()) return failf(err, "{}", kInitUsage);

  auto config = readStepJSONMap(configPath);
  if (!config) return failf(err, "{}", config.error().message);
  // The slug is taken from the parsed config when no positional is given, so the config must be
  // read before the existence check.
  std::string slug = initSlug(flags.args(), *config);
  if (auto valid = validateCoverageConfig(*config); !valid) {
    return failf(err, "{}", valid.error().message);
  }
  // Without --force an existing tracker is refused; with it the config file is overwritten in
  // place.
  if (fileExists(coverageConfigPath(slug)) && !force) {
    return failf(err, "coverage tracker already exists: {}", slug);
  }
  if (auto saved = saveTracker(slug, *config); !saved) {
    return failf(err, "{}", saved.error().message);
  }
  writeJSON(out, initResult(slug, coverageKeywords(*config).size()));
  return 0;
}

int cmdCoverageStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return failf(err, "usage: tidewire coverage status <slug>");
  Value status = coverageStatus(args.front());
  writeJSON(out, status);
  // The record is printed even for an unknown slug, but the exit code is then 1.
  return status.get("exists").boolean() ? 0 : 1;
}

int cmdCoverageOpen(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) return failf(err, "usage: tidewire coverage open <slug>");
  Value status = coverageStatus(args.front());
  if (!status.get("exists").boolean()) {
    return failf(err, "coverage tracker not found: {}", args.front());
  }
  const Value& latest = status.get("latest_run_dir");
  // When there are no runs, the tracker's own directory is printed instead.
  out << (latest.isString() ? latest.str() : status.get("coverage_dir").str()) << '\n';
  return 0;
}

}  // namespace tidewire
