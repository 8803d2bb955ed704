#include "install/skills.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/files.hpp"
#include "base/flags.hpp"
#include "base/paths.hpp"
#include "base/ui.hpp"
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
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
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
/// (0644 when they are all zero).
Status copyRegularFile(const std::string& from, const std::string& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return fail(errnoError("open", from));
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return fail(errnoError("stat", from));
  mode_t mode = info.st_mode & 07777;
  if ((mode & 0777) == 0) mode = 0644;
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

Status stageSkill(const std::string& skillDir, const std::string& staging,
                  const skillCopyOptions& options) {
  if (auto copied = copySkillTree(skillDir, staging); !copied) return copied;
  return writeFileAtomic(joinPath(staging, std::string(kInstalledMarker)), markerText(options),
                         0644);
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

Status installOneSkill(const std::string& skillDir, const std::string& dest,
                       const skillCopyOptions& options) {
  bool exists = kindOf(dest) != EntryKind::Missing;
  bool managed = kindOf(joinPath(dest, std::string(kInstalledMarker))) == EntryKind::Regular;
  if (exists && !managed && !options.Force) return {};  // user-owned

  std::string staging = dest + ".tmp";
  removeTree(staging);
  if (auto staged = stageSkill(skillDir, staging, options); !staged) {
    removeTree(staging);  // never leave a half-copied skill behind
    return staged;
  }
  removeTree(dest);
  if (::rename(staging.c_str(), dest.c_str()) != 0) {
    Error error = errnoError("rename", staging);
    removeTree(staging);
    return fail(error);
  }
  return {};
}

Status installSkillsTo(const std::string&, const std::string& skillsDir,
                       const skillCopyOptions& options) {
  if (auto made = makeDirs(skillsDir, 0755); !made) return made;
  auto names = skillNames(options.Source);
  if (!names) return fail(names.error());
  std::string bundleSkills = joinPath(options.Source, "skills");
  for (const std::string& name : *names) {
    auto installed =
        installOneSkill(joinPath(bundleSkills, name), joinPath(skillsDir, name), options);
    if (!installed) return installed;
  }
  return installDoctrineFiles(skillsDir, options);
}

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
    if (auto written = writeFileAtomic(dest, *content, 0644); !written) return written;
    if (auto marked = writeFileAtomic(marker, "", 0644); !marked) return marked;
  }
  return {};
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
