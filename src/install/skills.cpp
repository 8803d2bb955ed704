#include "install/skills.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/sys/files.hpp"
#include "base/sys/paths.hpp"
#include "base/term/flags.hpp"
#include "base/term/ui.hpp"
#include "base/text/strings.hpp"
#include "install/install_state.hpp"
#include "install/runtimes.hpp"

namespace tidewire {
namespace {

enum class EntryKind { Missing, Directory, Regular, Other };

/// What a path is, without following a final symbolic link.
EntryKind kindOf(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return EntryKind::Missing;
  if (S_ISDIR(info.st_mode)) return EntryKind::Directory;
  if (S_ISREG(info.st_mode)) return EntryKind::Regular;
  return EntryKind::Other;
}

/// Owns a file descriptor.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

/// The names in a directory (without "." and ".."), sorted in byte order.
Result<std::vector<std::string>> listDir(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return fail(errnoError("open", dir));
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(handle.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool isSkillDir(const std::string& dir) {
  return kindOf(dir) == EntryKind::Directory &&
         kindOf(joinPath(dir, "SKILL.md")) == EntryKind::Regular;
}

bool writeAllTo(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

/// Copies a regular file byte for byte with the source's permission bits
/// (0644 when they are all zero). Set-user-ID, set-group-ID and sticky bits
/// are not carried over: a skill file never runs with another's rights.
Status copyRegularFile(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return fail(errnoError("open", from));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail(errnoError("stat", from));
  mode_t mode = info.st_mode & 0777;
  if (mode == 0) mode = 0644;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(errnoError("create", to));
  char buffer[1 << 15];
  for (;;) {
    ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError("read", from));
    if (n == 0) break;
    if (!writeAllTo(out.get(), buffer, static_cast<size_t>(n)))
      return fail(errnoError("write", to));
  }
  if (::fchmod(out.get(), mode) != 0) return fail(errnoError("chmod", to));
  return {};
}

Status makeDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0) return fail(errnoError("mkdir", dir));
  ::chmod(dir.c_str(), 0755);  // the umask must not narrow it
  return {};
}

/// Copies a skill tree: directories and regular files only, "scripts"
/// directories below the root skipped, entries in byte order.
Status copySkillTree(const std::string& from, const std::string& to) {
  if (auto made = makeDir(to); !made) return made;
  auto names = listDir(from);
  if (!names) return fail(names.error());
  for (const std::string& name : *names) {
    std::string source = joinPath(from, name);
    std::string target = joinPath(to, name);
    switch (kindOf(source)) {
      case EntryKind::Directory:
        if (name == "scripts") break;
        if (auto copied = copySkillTree(source, target); !copied) return copied;
        break;
      case EntryKind::Regular:
        if (auto copied = copyRegularFile(source, target); !copied) return copied;
        break;
      default:
        break;  // links and special files could reach outside the bundle
    }
  }
  return {};
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string markerText(const skillCopyOptions& options) {
  return "repo=" + options.Repo + "\nref=" + options.Ref + "\nsource=" + options.Source + "\n";
}

std::string doctrineMarker(const std::string& skillsDir, std::string_view name) {
  return joinPath(skillsDir, "." + std::string(name) + std::string(kInstalledMarker));
}

/// Copies the skill into staging and writes the marker last, so a staged
/// copy with a marker is complete.
Status stageSkill(const std::string& skillDir, const std::string& staging,
                  const skillCopyOptions& options) {
  if (auto copied = copySkillTree(skillDir, staging); !copied) return copied;
  return writeFileAtomic(joinPath(staging, std::string(kInstalledMarker)), markerText(options),
                         0644);
}

// ---- Replacing a skill without a moment of loss -------------------------------
//
// Installs into one skills directory hold an exclusive lock on a file in it,
// so installs that overlap (setup, install, an update's installer) take
// turns. A skill is copied into a staging directory named for this process
// and swapped with the installed copy in one step, so the skill is at every
// instant either the old complete copy or the new one; the old copy is
// removed afterwards. Where the file system cannot swap, the old copy is
// renamed aside, the new one renamed in, then the old one removed. What a
// killed install leaves behind (hidden names ending in its process id, and
// the "<skill>.tmp" staging of earlier versions) is cleared by the next
// install under the lock; an aside copy is put back first when the skill
// itself is missing.

constexpr std::string_view kLockFile = ".tidewire-install.lock";
constexpr std::string_view kStagedTag = ".tidewire-staged-";
constexpr std::string_view kAsideTag = ".tidewire-replaced-";
constexpr std::string_view kLegacyStagingSuffix = ".tmp";

/// Takes the install lock of a skills directory, waiting while another
/// install holds it; released when the descriptor closes (or the process dies).
Result<UniqueFd> lockSkillsDir(const std::string& skillsDir) {
  std::string path = joinPath(skillsDir, std::string(kLockFile));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return fail(errnoError("open", path));
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return fail(errnoError("lock", path));
  }
  return fd;
}

/// This process's hidden name beside a skill: ".<name><tag><pid>".
std::string leftoverPath(const std::string& skillsDir, const std::string& name,
                         std::string_view tag) {
  return joinPath(skillsDir, "." + name + std::string(tag) + std::to_string(::getpid()));
}

/// Whether entry is a hidden name of skill name with tag and a process id.
bool isLeftoverOf(std::string_view entry, const std::string& name, std::string_view tag) {
  std::string prefix = "." + name + std::string(tag);
  if (!startsWith(entry, prefix) || entry.size() == prefix.size()) return false;
  std::string_view pid = entry.substr(prefix.size());
  return std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/// Clears what killed installs of one skill left in the skills directory
/// (entries as listed before). When the skill itself is missing, a copy
/// renamed aside (complete: it is only removed once the new copy is in
/// place) is put back first. REQUIRES: the install lock is held, so every
/// such leftover belongs to a dead install.
void recoverInterruptedInstall(const std::string& skillsDir, const std::string& name,
                               const std::vector<std::string>& entries) {
  std::string dest = joinPath(skillsDir, name);
  for (const std::string& entry : entries) {
    std::string path = joinPath(skillsDir, entry);
    bool aside = isLeftoverOf(entry, name, kAsideTag);
    if (aside && kindOf(dest) == EntryKind::Missing && ::rename(path.c_str(), dest.c_str()) == 0) {
      continue;
    }
    if (aside || isLeftoverOf(entry, name, kStagedTag) ||
        entry == name + std::string(kLegacyStagingSuffix)) {
      removeTree(path);
    }
  }
}

/// A directory that holds nothing but temporary files of a marker write
/// that never finished (an empty one included).
bool holdsOnlyInstallLeftovers(const std::string& dir) {
  auto names = listDir(dir);
  return names && std::all_of(names->begin(), names->end(), [](const std::string& name) {
           return isTemporaryFileOf(name, kInstalledMarker);
         });
}

/// A skill directory is the user's when it exists without our marker,
/// unless it is a directory that holds nothing of anyone's.
bool userOwnedSkill(const std::string& dest) {
  EntryKind kind = kindOf(dest);
  if (kind == EntryKind::Missing) return false;
  if (kindOf(joinPath(dest, std::string(kInstalledMarker))) == EntryKind::Regular) return false;
  return !(kind == EntryKind::Directory && holdsOnlyInstallLeftovers(dest));
}

/// Puts the complete staged copy in place of dest and removes the old copy
/// afterwards. On failure dest is as it was.
Status putInPlace(const std::string& staging, const std::string& dest, const std::string& aside) {
  if (kindOf(dest) == EntryKind::Missing) {
    if (::rename(staging.c_str(), dest.c_str()) != 0) return fail(errnoError("rename", staging));
    return {};
  }
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dest.c_str(), RENAME_EXCHANGE) == 0) {
    removeTree(staging);  // the old copy now
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return fail(errnoError("rename", staging));
  }
  if (::rename(dest.c_str(), aside.c_str()) != 0) return fail(errnoError("rename", dest));
  if (::rename(staging.c_str(), dest.c_str()) != 0) {
    Error error = errnoError("rename", staging);
    ::rename(aside.c_str(), dest.c_str());
    return fail(error);
  }
  removeTree(aside);
  return {};
}

/// Installs one bundle skill as skillsDir/name unless the user owns that
/// (and force is off). REQUIRES: the install lock is held.
Status installOneSkill(const std::string& skillDir, const std::string& skillsDir,
                       const std::string& name, const skillCopyOptions& options) {
  std::string dest = joinPath(skillsDir, name);
  if (userOwnedSkill(dest) && !options.Force) return {};
  std::string staging = leftoverPath(skillsDir, name, kStagedTag);
  removeTree(staging);
  auto installed = stageSkill(skillDir, staging, options);
  if (installed) installed = putInPlace(staging, dest, leftoverPath(skillsDir, name, kAsideTag));
  if (!installed) removeTree(staging);  // never leave a half-copied skill behind
  return installed;
}

/// Copies ETHICS.md and WHY-NOT-SPAM.md (when the bundle has them) unless the
/// user owns the destination. The marker goes first: a file without its
/// marker is the user's, so an install killed between the two writes must
/// not leave the file alone. REQUIRES: the install lock is held.
Status installDoctrineFiles(const std::string& skillsDir, const skillCopyOptions& options) {
  for (std::string_view name : kDoctrineFiles) {
    std::string source = joinPath(joinPath(options.Source, "skills"), std::string(name));
    if (kindOf(source) != EntryKind::Regular) continue;
    std::string dest = joinPath(skillsDir, std::string(name));
    std::string marker = doctrineMarker(skillsDir, name);
    bool userOwned = kindOf(dest) != EntryKind::Missing && kindOf(marker) == EntryKind::Missing;
    if (userOwned && !options.Force) continue;
    auto content = readFile(source);
    if (!content) return fail(content.error());
    if (auto marked = writeFileAtomic(marker, "", 0644); !marked) return marked;
    if (auto written = writeFileAtomic(dest, *content, 0644); !written) return written;
  }
  return {};
}

/// How many bundle skills have a SKILL.md in a same-named directory of dir.
int countInstalled(const std::vector<std::string>& skills, const std::string& dir) {
  int installed = 0;
  for (const std::string& name : skills) {
    struct stat info {};
    std::string file = joinPath(joinPath(dir, name), "SKILL.md");
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ++installed;
  }
  return installed;
}

Value managedTargets(const std::vector<std::string>& skills, const installState& state) {
  Value targets = Value::emptyArray();
  std::string selection = state.RuntimesRaw.empty() ? "auto" : state.RuntimesRaw;
  for (const runtimeTarget& target : selectedRuntimes(selection)) {
    std::string dir = targetDir(target);
    int installed = countInstalled(skills, dir);
    Value row = Value::emptyObject();
    row["runtime"] = target.Key;
    row["label"] = target.Label;
    row["skills_dir"] = dir;
    row["installed"] = installed;
    row["missing"] = static_cast<int>(skills.size()) - installed;
    targets.push_back(std::move(row));
  }
  return targets;
}

bool manifestPresent(const std::string& root) {
  return !root.empty() && kindOf(joinPath(root, "skills-manifest.json")) == EntryKind::Regular;
}

void printSkillsReport(std::ostream& out, const Value& record, const std::string& rootError) {
  uiProduct(out, "skills", "installed skill status");
  uiKV(out, "mode", record.get("skills_mode").str());
  uiKV(out, "version", record.get("version").str());
  if (!record.get("root_ok").boolean()) {
    uiKV(out, "bundle", "missing: " + rootError);
  } else {
    uiKV(out, "bundle", record.get("tidewire_root").str());
    uiKV(out, "bundle skills", std::to_string(record.get("bundle_skill_count").integer()));
  }
  if (record.get("skills_mode").str() == "external") {
    uiNote(out, "runtime skills are marketplace-owned; Tidewire updates the CLI and bundle only.");
  }
}

}  // namespace

Result<std::vector<std::string>> skillNames(const std::string& bundleRoot) {
  std::string skillsDir = joinPath(bundleRoot, "skills");
  auto names = listDir(skillsDir);
  if (!names) return names;
  std::vector<std::string> skills;
  for (const std::string& name : *names) {
    if (isSkillDir(joinPath(skillsDir, name))) skills.push_back(name);
  }
  return skills;
}

Status installSkillsTo(const std::string&, const std::string& skillsDir,
                       const skillCopyOptions& options) {
  if (auto made = makeDirs(skillsDir, 0755); !made) return made;
  auto names = skillNames(options.Source);
  if (!names) return fail(names.error());
  auto lock = lockSkillsDir(skillsDir);
  if (!lock) return fail(lock.error());
  auto entries = listDir(skillsDir);
  if (!entries) return fail(entries.error());
  std::string bundleSkills = joinPath(options.Source, "skills");
  for (const std::string& name : *names) {
    recoverInterruptedInstall(skillsDir, name, *entries);
    auto installed = installOneSkill(joinPath(bundleSkills, name), skillsDir, name, options);
    if (!installed) return installed;
  }
  return installDoctrineFiles(skillsDir, options);
}

Result<Value> skillsStatusRecord() {
  installState state = readInstallStateOrDefault();
  auto root = tidewireRoot();
  std::vector<std::string> skills;
  if (root) {
    auto names = skillNames(*root);
    if (!names) return fail(names.error());
    skills = *names;
  }
  std::string rootPath = root ? *root : "";
  Value record = Value::emptyObject();
  record["tidewire_root"] = rootPath;
  record["root_ok"] = root.has_value();
  record["version"] = installedVersion();
  record["skills_mode"] = state.SkillsMode;
  record["runtimes"] = state.RuntimesPresent ? Value(state.Runtimes) : Value();
  record["runtimes_raw"] = state.RuntimesRaw;
  record["bundle_skills"] = Value(skills);
  record["bundle_skill_count"] = static_cast<int>(skills.size());
  record["skills_manifest_present"] = manifestPresent(rootPath);
  record["skills_manifest_version"] = root ? skillsManifestVersion(rootPath) : "";
  record["managed_targets"] = root ? managedTargets(skills, state) : Value::emptyArray();
  return record;
}

int cmdSkillsList(const std::vector<std::string>&, std::ostream& out, std::ostream& err) {
  auto root = tidewireRoot();
  if (!root) return failf(err, "{}", root.error().message);
  auto names = skillNames(*root);
  if (!names) return failf(err, "{}", names.error().message);
  for (const std::string& name : *names) out << name << '\n';
  return 0;
}

int cmdSkillsStatus(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  FlagSet flags("skills status", err);
  bool json = false;
  flags.boolFlag("json", &json, false, "Emit skill status as JSON");
  if (flags.parse(args) != FlagSet::Outcome::Ok) return 2;
  auto record = skillsStatusRecord();
  if (!record) return failf(err, "{}", record.error().message);
  if (json) {
    writeJSON(out, *record);
    return 0;
  }
  auto root = tidewireRoot();
  printSkillsReport(out, *record, root ? "" : root.error().message);
  return 0;
}

}  // namespace tidewire
