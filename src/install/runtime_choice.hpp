// The runtime choice rules of setup: how an answer or a --runtime /
// --schedule-runtime value names the runtimes that receive the skills (the
// selection: runtime keys joined by ",", "manual", "all" or "none") and the
// one runtime that owns scheduled monitor runs, and how each is shown.
// Runtime names are read case-insensitively, with "claude-code",
// "claude_code" and "cladue" read as "claude".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "install/runtimes.hpp"

namespace tidewire {

/// What the manual choice ("other"/"manual") is called.
inline constexpr std::string_view kManualLabel = "Manual agent harness";

/// A skill selection and the runtime that owns scheduled runs.
struct runtimePair {
  std::string selection;
  std::string scheduler;
};

/// A runtime key's scheduler value: the key, "auto" for "" and "auto",
/// "manual" for anything else.
std::string normalizeScheduleRuntime(const std::string& text);
/// A selection from free text ("detected" names the runtimes on PATH);
/// fallback when the text names nothing usable.
std::string normalizeSetupRuntimeSelection(const std::string& text, const std::string& fallback);
/// The first runtime of a selection; the recommended scheduler for "",
/// "all", "auto" or a selection naming none.
std::string firstRuntime(const std::string& selection);
/// The selection and scheduler an answer to the runtime question gives.
runtimePair setupAndScheduleRuntime(const std::string& answer, const std::string& fallback);
/// A selection as shown to the user: runtime labels joined by ", ".
std::string runtimeSelectionLabel(const std::string& selection);

/// The pair that --runtime and --schedule-runtime settle without asking: set
/// when the runtime is explicit and names several runtimes, all or none, or
/// a scheduler other than its first runtime; nullopt when setup should ask.
std::optional<runtimePair> explicitRuntimePair(const std::string& runtime,
                                               const std::string& scheduleRuntime);
/// The runtime the question offers by default for those two values.
std::string defaultAgentRuntime(const std::string& runtime, const std::string& scheduleRuntime);

/// The runtime table's entry for a key; null for other keys.
const runtimeTarget* findRuntimeTarget(const std::string& key);
/// Whether the key is one of the runtime table's.
bool isRuntimeKey(const std::string& key);
/// Whether the runtime's program is on PATH.
bool runtimeDetected(const std::string& key);
/// The runtime's label; kManualLabel for keys outside the table.
std::string runtimeLabel(const std::string& key);
/// The selection less "manual" ("all" and "none" as they are).
std::string nonManualRuntimeSelection(const std::string& selection);
/// Whether the selection names the key ("all" names every table key).
bool runtimeSelectionIncludes(const std::string& selection, const std::string& key);

}  // namespace tidewire
