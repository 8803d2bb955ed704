/*
 * Turns free-text runtime answers and the --runtime and --schedule-runtime values into a skill
 * selection and a scheduler runtime. Text is trimmed, lower-cased and has the Claude aliases
 * rewritten first. normalizeSetupRuntimeSelection then reduces it to "all", "none", "manual" or a
 * comma list of table keys and "manual". The scheduler is the single named runtime, the
 * selection's first runtime or the recommended one.
 */
#include "install/runtime_choice.hpp"

#include <algorithm>

#include "base/text/strings.hpp"
#include "install/runtimes.hpp"

namespace tidewire {
namespace {

std::string aliasClaude(std::string text) {
  // Each alias is replaced everywhere it occurs, so "claude-code,claude_code" becomes
  // "claude,claude"; the duplicate is removed later when the list is normalized.
  for (std::string_view alias : {"claude-code", "claude_code", "cladue"}) {
    size_t at;
    while ((at = text.find(alias)) != std::string::npos) text.replace(at, alias.size(), "claude");
  }
  return text;
}

/// Trimmed, lower-cased, with the Claude aliases read as "claude".
std::string cleanRuntimeText(const std::string& text) {
  return aliasClaude(toLower(trim(text)));
}

bool explicitRuntimeValue(const std::string& text) {
  std::string clean = cleanRuntimeText(text);
  // Empty and "auto" mean no runtime was given, so setup decides.
  return !clean.empty() && clean != "auto";
}

std::optional<std::string> singleAgentRuntime(const std::string& text) {
  std::string clean = cleanRuntimeText(text);
  // Only a whole answer naming one runtime counts; "codex,claude" gives nullopt.
  if (clean == "other" || clean == "manual") return "manual";
  if (isRuntimeKey(clean)) return clean;
  return std::nullopt;
}

bool isSelectionItem(const std::string& item) {
  return isRuntimeKey(item) || item == "manual" || item == "other";
}

bool advancedSetupRuntime(const std::string& selection) {
  // A comma means several runtimes were named; such selections, like "all" and "none", are settled
  // without asking.
  return selection == "all" || selection == "none" || contains(selection, ",");
}

bool allOrNone(const std::string& selection) {
  return selection == "all" || selection == "none";
}

}  // namespace

const runtimeTarget* findRuntimeTarget(const std::string& key) {
  for (const runtimeTarget& target : runtimeTargets()) {
    if (target.Key == key) return &target;
  }
  return nullptr;
}

bool isRuntimeKey(const std::string& key) {
  return findRuntimeTarget(key) != nullptr;
}

bool runtimeDetected(const std::string& key) {
  const runtimeTarget* target = findRuntimeTarget(key);
  return target != nullptr && runtimeCLIInstalled(*target);
}

std::string runtimeLabel(const std::string& key) {
  const runtimeTarget* target = findRuntimeTarget(key);
  return target != nullptr ? target->Label : std::string(kManualLabel);
}

std::string nonManualRuntimeSelection(const std::string& selection) {
  // Other text keeps only table keys: "manual,codex" gives "codex", and "manual" alone gives "".
  if (selection == "all" || selection == "none") return selection;
  std::vector<std::string> keys;
  for (const std::string& item : normalizeRuntimeList(selection)) {
    if (isRuntimeKey(item)) keys.push_back(item);
  }
  return join(keys, ",");
}

bool runtimeSelectionIncludes(const std::string& selection, const std::string& key) {
  // "all" includes only table keys, so it never includes "manual".
  if (selection == "all") return isRuntimeKey(key);
  std::vector<std::string> items = normalizeRuntimeList(selection);
  return std::find(items.begin(), items.end(), key) != items.end();
}

std::string normalizeScheduleRuntime(const std::string& text) {
  std::string clean = cleanRuntimeText(text);
  if (clean.empty() || clean == "auto") return "auto";
  if (isRuntimeKey(clean)) return clean;
  return "manual";
}

std::string normalizeSetupRuntimeSelection(const std::string& text, const std::string& fallback) {
  std::string clean = cleanRuntimeText(text);
  // Empty or "auto" text, and text naming nothing usable, give the fallback. For example, "Codex,
  // Other, codex" gives "codex,manual".
  if (clean.empty() || clean == "auto") return fallback;
  if (clean == "all" || clean == "none") return clean;
  if (clean == "other" || clean == "manual") return "manual";
  std::vector<std::string> items;
  // "detected" expands to every table runtime whose program is on PATH, in table order; with none
  // installed the fallback is returned.
  if (clean == "detected") {
    for (const runtimeTarget& target : runtimeTargets()) {
      if (runtimeCLIInstalled(target)) items.push_back(target.Key);
    }
  } else {
    for (const std::string& item : normalizeRuntimeList(clean)) {
      if (isSelectionItem(item)) items.push_back(item == "other" ? "manual" : item);
    }
  }
  items = dedupeStrings(items);
  return items.empty() ? fallback : join(items, ",");
}

std::string firstRuntime(const std::string& selection) {
  if (selection.empty() || selection == "all" || selection == "auto") {
    // These selections name no single runtime, so the recommended scheduler stands in.
    return recommendedScheduleRuntime();
  }
  for (const std::string& item : normalizeRuntimeList(selection)) {
    if (isSelectionItem(item)) return item == "other" ? "manual" : item;
  }
  return recommendedScheduleRuntime();
}

runtimePair setupAndScheduleRuntime(const std::string& answer, const std::string& fallback) {
  runtimePair pair;
  pair.selection = normalizeSetupRuntimeSelection(answer, fallback);
  // For "all" or "none" the scheduler is the fallback, a single named runtime is its own
  // scheduler, and otherwise the selection's first runtime is used. The answer "hermes,codex"
  // gives selection "hermes,codex" and scheduler "hermes".
  if (allOrNone(pair.selection)) {
    pair.scheduler = fallback;
  } else if (auto single = singleAgentRuntime(answer)) {
    pair.scheduler = *single;
  } else {
    pair.scheduler = firstRuntime(pair.selection);
  }
  return pair;
}

std::string runtimeSelectionLabel(const std::string& selection) {
  if (selection == "all") return "all supported runtimes";
  if (selection == "none") return "none";
  if (selection == "manual") return std::string(kManualLabel);
  std::vector<std::string> labels;
  for (const std::string& item : normalizeRuntimeList(selection)) {
    const runtimeTarget* target = findRuntimeTarget(item);
    // Items outside the table, other than "manual", are shown as written.
    labels.push_back(target ? target->Label : item == "manual" ? std::string(kManualLabel) : item);
  }
  return join(labels, ", ");
}

std::string defaultAgentRuntime(const std::string& runtime, const std::string& scheduleRuntime) {
  std::string schedule = normalizeScheduleRuntime(scheduleRuntime);
  if (schedule != "auto") return schedule;
  std::string recommended = recommendedScheduleRuntime();
  std::string selection = normalizeSetupRuntimeSelection(runtime, recommended);
  return allOrNone(selection) ? recommended : firstRuntime(selection);
}

std::optional<runtimePair> explicitRuntimePair(const std::string& runtime,
                                               const std::string& scheduleRuntime) {
  if (!explicitRuntimeValue(runtime)) return std::nullopt;
  std::string recommended = recommendedScheduleRuntime();
  std::string selection = normalizeSetupRuntimeSelection(runtime, recommended);
  std::string scheduler = normalizeScheduleRuntime(scheduleRuntime);
  // An unset scheduler follows the selection, and is the recommended runtime for "all" or "none".
  if (scheduler == "auto") scheduler = allOrNone(selection) ? recommended : firstRuntime(selection);
  // differs is true only when the scheduler was given explicitly and is not the selection's first
  // runtime. So --runtime codex --schedule-runtime hermes settles the pair, while --runtime codex
  // alone returns nullopt and setup asks.
  bool differs =
      explicitRuntimeValue(scheduleRuntime) && scheduler != firstRuntime(selection);
  if (advancedSetupRuntime(selection) || differs) return runtimePair{selection, scheduler};
  return std::nullopt;
}

}  // namespace tidewire
