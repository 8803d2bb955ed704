// Skills in a bundle and in runtime skills directories: the bundle's skill
// names, installing skills through staging directories with their
// installed-skill markers (user-owned skills, those without a marker, are
// left alone unless forced; "scripts" directories and anything that is not a
// plain file or directory are not copied; permission bits are kept without
// set-ID bits), the doctrine files, and the "skills list" and "skills
// status" commands.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/core/result.hpp"
#include "base/json/json.hpp"

namespace tidewire {

/// The marker file every skill directory installed by this program holds.
inline constexpr std::string_view kInstalledMarker = ".tidewire-installed";
/// The doctrine files installed beside the skills, in installation order.
inline constexpr std::string_view kDoctrineFiles[] = {"ETHICS.md", "WHY-NOT-SPAM.md"};

/// What a copy needs besides the paths.
struct skillCopyOptions {
  std::string Source;  // the bundle root
  bool Force = false;  // replace user-owned skills and doctrine files too
  std::string Repo;    // written into markers
  std::string Ref;
};

/// Names of the bundle's skills: real subdirectories of "skills" holding a
/// regular "SKILL.md" (symbolic links are not followed), in byte order.
Result<std::vector<std::string>> skillNames(const std::string& bundleRoot);

/// Installs every bundle skill and the doctrine files (ETHICS.md and
/// WHY-NOT-SPAM.md, when the bundle has them) into a skills directory,
/// holding the directory's install lock (".tidewire-install.lock") so that
/// overlapping installs take turns. Each skill is staged beside its
/// destination and swapped in whole: a kill at any moment leaves the old
/// complete copy or the new one, and the next install clears what the
/// killed one left. A skill directory that holds nothing (or only the
/// leftovers of an unfinished marker write) is not user-owned.
Status installSkillsTo(const std::string& label, const std::string& skillsDir,
                       const skillCopyOptions& options);

/// The "skills status" record; an error when the install root is found but
/// its "skills" directory cannot be read.
Result<Value> skillsStatusRecord();

int cmdSkillsList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int cmdSkillsStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tidewire
