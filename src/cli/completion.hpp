// Shell completion scripts for bash and zsh, generated from the command
// catalog: every command and sub-command, every flag, file names after path
// flags, choices after flags with a fixed set of values, and the slugs of
// saved monitors and coverage trackers after the commands that take one.
// `tidewire completion bash|zsh` prints them.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tidewire {

std::string bashCompletion();
std::string zshCompletion();

/// `completion bash|zsh`: the script on standard output.
int cmdCompletion(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
