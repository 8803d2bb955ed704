// The manual page tidewire(1), generated from the command catalog: every
// command with its flags (read from the handlers' own flag sets), beside the
// environment, the files, the exit statuses and examples.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tidewire {

/// The page in man(7) markup; date is the page's date ("2026-05-01").
std::string manualPage(std::string_view date);

/// `manpage [--date YYYY-MM-DD]`: the page on standard output (a build step).
int cmdManualPage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
