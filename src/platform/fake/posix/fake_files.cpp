/*
 * Implements an in-memory file system: files_ maps normalized paths to contents and dirs_ holds
 * directory paths, while the empty path, "/" and "." always count as directories. Each operation
 * first runs the test's hook outside the lock. Then, under the lock, it normalizes the path,
 * consumes a matching scripted failure, checks the tree, records the call with its outcome and
 * changes the maps only on success. write_atomic splits into a temporary write and a rename, each
 * with its own hook, failure rules and log entry. put, add_directory and erase set up state
 * without hooks, rules or log entries.
 */
#include "platform/fake/posix/fake_files.hpp"

#include "core/os_error.hpp"

#include <algorithm>

namespace sayloom::platform::fake {

namespace fs = std::filesystem;

// Names an operation for test messages; a value outside the enum gives "?".
const char* to_string(FileOp op) {
  switch (op) {
    case FileOp::ReadAll: return "ReadAll";
    case FileOp::ReadTail: return "ReadTail";
    case FileOp::WriteAtomic: return "WriteAtomic";
    case FileOp::AtomicTempWrite: return "AtomicTempWrite";
    case FileOp::AtomicRename: return "AtomicRename";
    case FileOp::WriteWhole: return "WriteWhole";
    case FileOp::Append: return "Append";
    case FileOp::Remove: return "Remove";
    case FileOp::Size: return "Size";
    case FileOp::CreateDirectories: return "CreateDirectories";
    case FileOp::Exists: return "Exists";
  }
  return "?";
}

namespace {

// Paths that always count as existing directories once key() has normalized them.
bool is_root(const fs::path& k) { return k.empty() || k == "/" || k == "."; }

}  // namespace

// Normalizes so that different spellings match: "a/./b/" becomes "a/b/" and then "a/b", and "." or
// "a/.." becomes the empty path.
fs::path FakeFiles::key(const fs::path& path) {
  fs::path k = path.lexically_normal();
  // "a/b/" names the same thing as "a/b".
  while (!k.empty() && !k.has_filename() && k.has_relative_path()) k = k.parent_path();
  if (k == ".") k.clear();
  return k;
}

// The hook is copied under the lock and called without it, so the hook may call back into
// FakeFiles, for example to change a file just before the operation runs.
void FakeFiles::run_hook(FileOp op, const fs::path& path) {
  std::function<void(FileOp, const fs::path&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
  }
  if (hook) hook(op, path);
}

// Called with mutex_ held. Rules are scanned newest first, and times counts the failures left. A
// rule at zero is skipped, while a negative times never decreases, so that rule fails every
// matching call. With fail(FileOp::WriteWhole, EACCES, std::nullopt, 1) the first write gives
// EACCES and the next one succeeds; 0 means no rule matched.
int FakeFiles::take_failure(FileOp op, const fs::path& k) {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->op != op || it->times == 0) continue;
    // A rule limited to a path matches after both sides are normalized.
    if (it->path && key(*it->path) != k) continue;
    if (it->times > 0) --it->times;
    return it->errnum;
  }
  return 0;
}

void FakeFiles::record(FileOp op, const fs::path& path, std::string_view bytes, bool ok) {
  calls_.push_back(FileCall{op, path, std::string(bytes), ok});
}

bool FakeFiles::parent_is_directory(const fs::path& k) const {
  const fs::path parent = k.parent_path();
  return is_root(parent) || dirs_.count(parent) > 0;
}

// Checks whether a file may be written at k: EISDIR when k is a directory, 0 when its parent is
// one. Otherwise the nearest ancestor that is a file gives ENOTDIR, and if there is none the
// result is ENOENT. With a file "a", writing "a/b/c" gives ENOTDIR, and writing "x/y" with no "x"
// gives ENOENT.
int FakeFiles::write_check(const fs::path& k) const {
  if (is_root(k) || dirs_.count(k) > 0) return EISDIR;
  if (parent_is_directory(k)) return 0;
  for (fs::path p = k.parent_path(); !is_root(p); p = p.parent_path()) {
    if (files_.count(p) > 0) return ENOTDIR;
    // Ends the walk when parent_path no longer shortens the path, which covers a root that is_root
    // does not recognize.
    if (p == p.parent_path()) break;
  }
  return ENOENT;
}

// Registers k and every ancestor up to the root, as mkdir -p would; entries that already exist
// stay as they are.
void FakeFiles::add_directory_locked(const fs::path& k) {
  for (fs::path p = k; !is_root(p); p = p.parent_path()) {
    dirs_.insert(p);
    if (p == p.parent_path()) break;
  }
}

Result<std::string> FakeFiles::read_all(const fs::path& path) {
  run_hook(FileOp::ReadAll, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::ReadAll, k);
  if (err == 0 && (is_root(k) || dirs_.count(k) > 0)) err = EISDIR;
  const auto it = files_.find(k);
  if (err == 0 && it == files_.end()) err = ENOENT;
  record(FileOp::ReadAll, path, {}, err == 0);
  if (err != 0) return os_error(err);
  // it is dereferenced only when err is 0, which means no scripted failure and the file was found.
  return it->second;
}

Result<std::string> FakeFiles::read_tail(const fs::path& path, std::uint64_t max_bytes) {
  run_hook(FileOp::ReadTail, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::ReadTail, k);
  if (err == 0 && (is_root(k) || dirs_.count(k) > 0)) err = EISDIR;
  const auto it = files_.find(k);
  if (err == 0 && it == files_.end()) err = ENOENT;
  record(FileOp::ReadTail, path, {}, err == 0);
  if (err != 0) return os_error(err);
  const std::string& all = it->second;
  // Keeps the last max_bytes: "hello" with max_bytes 3 gives "llo", and max_bytes 0 gives an empty
  // string.
  if (all.size() <= max_bytes) return all;
  return all.substr(all.size() - static_cast<std::size_t>(max_bytes));
}

Result<void> FakeFiles::write_atomic(const fs::path& path, std::string_view bytes) {
  run_hook(FileOp::WriteAtomic, path);
  const fs::path k = key(path);
  // The temporary sits beside the target with a dot prefix: "/d/cfg.json" uses "/d/.cfg.json.tmp".
  const fs::path temp = k.parent_path() / ("." + k.filename().string() + ".tmp");
  std::size_t outer = 0;
  {
    std::lock_guard lock(mutex_);
    // outer is the position of the WriteAtomic log entry; it is recorded as succeeded now, and
    // mark_failed turns it to failed if a later step fails.
    outer = calls_.size();
    const int err = take_failure(FileOp::WriteAtomic, k);
    record(FileOp::WriteAtomic, path, bytes, err == 0);
    if (err != 0) return os_error(err);
  }
  const auto mark_failed = [&] {  // needs mutex_
    // Skips the update when the log is now shorter than outer, for example after clear_calls.
    if (outer < calls_.size()) calls_[outer].ok = false;
  };

  // Step 1: the temporary file beside the target.
  run_hook(FileOp::AtomicTempWrite, temp);
  {
    std::lock_guard lock(mutex_);
    // The failure rule is matched against the target path k rather than the temporary, so a
    // path-limited AtomicTempWrite rule names the target.
    int err = take_failure(FileOp::AtomicTempWrite, k);
    // A path with no file name, such as "/", cannot have a temporary beside it.
    if (err == 0 && k.filename().empty()) err = EISDIR;
    if (err == 0) err = write_check(temp);
    record(FileOp::AtomicTempWrite, temp, bytes, err == 0);
    if (err != 0) {
      mark_failed();
      return os_error(err);
    }
    // The lock is released between the steps, so the AtomicRename hook can still see or remove the
    // temporary.
    files_[temp] = std::string(bytes);
  }

  // Step 2: rename over the target.
  run_hook(FileOp::AtomicRename, path);
  std::lock_guard lock(mutex_);
  int err = take_failure(FileOp::AtomicRename, k);
  // The target may be missing or an existing file, but not a directory.
  if (err == 0 && dirs_.count(k) > 0) err = EISDIR;
  if (err == 0 && files_.count(temp) == 0) err = ENOENT;  // someone removed it meanwhile
  record(FileOp::AtomicRename, path, {}, err == 0);
  if (err != 0) {
    // A failed rename leaves no temporary behind.
    files_.erase(temp);
    mark_failed();
    return os_error(err);
  }
  // Any content already at k is replaced.
  files_[k] = std::move(files_[temp]);
  files_.erase(temp);
  return {};
}

Result<void> FakeFiles::remove_atomic_leftovers(const fs::path& path) {
  // Not recorded: start-up tidying, not an operation tests count.
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  // Erasing a temporary that is not there is harmless, so this always succeeds.
  files_.erase(k.parent_path() / ("." + k.filename().string() + ".tmp"));
  return {};
}

Result<void> FakeFiles::write_whole(const fs::path& path, std::string_view bytes) {
  run_hook(FileOp::WriteWhole, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::WriteWhole, k);
  // Overwrites an existing file; a missing one is created when its parent directory exists.
  if (err == 0) err = write_check(k);
  record(FileOp::WriteWhole, path, bytes, err == 0);
  if (err != 0) return os_error(err);
  files_[k] = std::string(bytes);
  return {};
}

Result<void> FakeFiles::append(const fs::path& path, std::string_view bytes) {
  run_hook(FileOp::Append, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::Append, k);
  if (err == 0) err = write_check(k);
  record(FileOp::Append, path, bytes, err == 0);
  if (err != 0) return os_error(err);
  // A missing file starts out empty and receives the bytes.
  files_[k].append(bytes);
  return {};
}

Result<void> FakeFiles::remove(const fs::path& path) {
  run_hook(FileOp::Remove, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::Remove, k);
  // Only files can be removed; directories and roots give EISDIR.
  if (err == 0 && (is_root(k) || dirs_.count(k) > 0)) err = EISDIR;
  if (err == 0 && files_.count(k) == 0) err = ENOENT;
  record(FileOp::Remove, path, {}, err == 0);
  if (err != 0) return os_error(err);
  files_.erase(k);
  return {};
}

Result<std::uint64_t> FakeFiles::size(const fs::path& path) {
  run_hook(FileOp::Size, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::Size, k);
  const auto it = files_.find(k);
  const bool is_dir = is_root(k) || dirs_.count(k) > 0;
  // A directory reports size 0 instead of failing.
  if (err == 0 && it == files_.end() && !is_dir) err = ENOENT;
  record(FileOp::Size, path, {}, err == 0);
  if (err != 0) return os_error(err);
  return it == files_.end() ? std::uint64_t{0} : static_cast<std::uint64_t>(it->second.size());
}

Result<void> FakeFiles::create_directories(const fs::path& path) {
  run_hook(FileOp::CreateDirectories, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  int err = take_failure(FileOp::CreateDirectories, k);
  if (err == 0) {
    // An existing directory is no error, but a file at k gives EEXIST and a file among its
    // ancestors gives ENOTDIR.
    if (files_.count(k) > 0) err = EEXIST;
    for (fs::path p = k.parent_path(); err == 0 && !is_root(p); p = p.parent_path()) {
      if (files_.count(p) > 0) err = ENOTDIR;
      if (p == p.parent_path()) break;
    }
  }
  record(FileOp::CreateDirectories, path, {}, err == 0);
  if (err != 0) return os_error(err);
  add_directory_locked(k);
  return {};
}

bool FakeFiles::exists(const fs::path& path) {
  run_hook(FileOp::Exists, path);
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  // A matched failure makes the answer false and logs the call as failed; the rule's errno value
  // is not used.
  const bool failed = take_failure(FileOp::Exists, k) != 0;
  const bool there = !failed && (is_root(k) || dirs_.count(k) > 0 || files_.count(k) > 0);
  record(FileOp::Exists, path, {}, !failed);
  return there;
}

// Parent directories are created as needed; no hook, rule or log entry is involved.
void FakeFiles::put(const fs::path& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  add_directory_locked(k.parent_path());
  files_[k] = std::move(bytes);
}

void FakeFiles::add_directory(const fs::path& path) {
  std::lock_guard lock(mutex_);
  add_directory_locked(key(path));
}

void FakeFiles::erase(const fs::path& path) {
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  // Matches k and everything under it by whole components: erasing "/a" removes "/a" and "/a/b"
  // but not "/ab". Erasing "." normalizes to the empty path, and then every entry is removed.
  const auto below = [&](const fs::path& p) {
    if (p == k) return true;
    const auto [ki, pi] = std::mismatch(k.begin(), k.end(), p.begin(), p.end());
    return ki == k.end();
  };
  std::erase_if(files_, [&](const auto& entry) { return below(entry.first); });
  std::erase_if(dirs_, [&](const fs::path& d) { return below(d); });
}

std::optional<std::string> FakeFiles::content(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(key(path));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool FakeFiles::is_file(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  return files_.count(key(path)) > 0;
}

bool FakeFiles::is_directory(const fs::path& path) const {
  std::lock_guard lock(mutex_);
  const fs::path k = key(path);
  return is_root(k) || dirs_.count(k) > 0;
}

std::vector<fs::path> FakeFiles::file_paths() const {
  std::lock_guard lock(mutex_);
  std::vector<fs::path> out;
  for (const auto& [p, bytes] : files_) out.push_back(p);
  return out;
}

// Rules are appended and take_failure reads them newest first, so a later rule for the same call
// wins until it runs out.
void FakeFiles::fail(FileOp op, int errnum, std::optional<fs::path> path, int times) {
  std::lock_guard lock(mutex_);
  rules_.push_back(FailRule{op, std::move(path), errnum, times});
}

void FakeFiles::clear_failures() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FakeFiles::set_hook(std::function<void(FileOp, const fs::path&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FileCall> FakeFiles::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FileCall> FakeFiles::calls(FileOp op) const {
  std::lock_guard lock(mutex_);
  std::vector<FileCall> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out),
               [op](const FileCall& c) { return c.op == op; });
  return out;
}

void FakeFiles::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace sayloom::platform::fake
