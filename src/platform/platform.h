#pragma once
// The operating-system seam: nothing outside src/platform calls the OS directly.
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tv::platform {

namespace fs = std::filesystem;

// Folders. Each returns nothing when the environment gives no usable base.
std::optional<fs::path> home_dir();
std::optional<fs::path> data_home();   // $XDG_DATA_HOME, else ~/.local/share
std::optional<fs::path> cache_home();  // $XDG_CACHE_HOME, else ~/.cache
fs::path temp_dir();                   // $TMPDIR, else /tmp

// Creates the folder and its parents; the last component gets mode 0700.
Status make_private_dir(const fs::path& dir);
// A fresh private folder under the temporary folder with an unpredictable name.
Result<fs::path> make_unique_temp_dir(std::string_view prefix);

// Environment. Reads and changes take one lock: a change may move the process's one table under
// a reader on another thread. The app changes nothing once it runs; tests do, beside its jobs.
std::optional<std::string> env(const char* name);
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
// The kernel's host name; nothing when it cannot be read.
std::optional<std::string> host_name();

// Fills the buffer from the kernel's random source; stops the program when that fails.
void secure_random(void* out, std::size_t size);

// Raises the soft limit of open descriptors to the hard limit: the hook server holds one per
// caller, and a desktop's usual soft limit of 1,024 is far below what it may meet.
Status raise_descriptor_limit();

// Clock and local calendar.
std::uint64_t now_ms();  // Unix milliseconds, 0 before 1970
std::string local_time_text(std::uint64_t unix_ms, const char* format);
std::string local_now_text(const char* format);

struct LocalDate {
  int year = 1970;
  int month = 1;    // 1..12
  int day = 1;      // 1..31
  int weekday = 4;  // 0 = Sunday
};
LocalDate local_today();
// The first instant of that local date as Unix ms: the earlier one where midnight occurs twice,
// the first existing one where midnight is skipped; 0 before 1970.
std::uint64_t local_midnight_ms(int year, int month, int day);

// Files.
Result<std::string> read_file(const fs::path& path);
// Writes the whole text, synced, to a temporary file of its own named "<tmp>.<pid>-XXXXXX" and
// moves it over `path`; `mode` applies to the new file. Writers never share a temporary file.
Status write_file_atomic(const fs::path& path, const fs::path& tmp, std::string_view text,
                         unsigned mode = 0644);
// The same, but the finished file appears only when nothing is at `path` yet: false when the
// name is taken. The file is never seen half-written.
Result<bool> write_file_new(const fs::path& path, const fs::path& tmp, std::string_view text, unsigned mode);
// Deletes the temporary files of `tmp` left by writers that no longer run.
void remove_dead_temps(const fs::path& tmp);

// An exclusive lock on a lock file, held until the value is destroyed. Other processes wait;
// a second lock of the same file in the same process waits too.
class [[nodiscard]] FileLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  void release();
  int fd_ = -1;
};
// Creates the lock file (0600) when missing and waits for its lock.
Result<FileLock> lock_file(const fs::path& path);
Status append_file(const fs::path& path, std::string_view text, unsigned mode = 0600);
// Renames `from` to `to`, replacing `to`.
Status move_file(const fs::path& from, const fs::path& to);
// False only when nothing at all is at the path; an error while looking counts as present.
bool path_exists(const fs::path& path);
// The whole file, or nothing when no file is at the path (a dangling link included).
Result<std::optional<std::string>> read_file_if_exists(const fs::path& path);
// Copies into a new file created with `mode`; fails when `to` already exists.
Status copy_file_new(const fs::path& from, const fs::path& to, unsigned mode);
Status remove_file(const fs::path& path);
// The size of the file in bytes, following links; nothing when its status cannot be read.
std::optional<std::uint64_t> file_size(const fs::path& path);
// A regular file itself (a link is not followed): its size and last write time, from one look.
struct PlainFile {
  std::uint64_t size = 0;
  std::int64_t writtenMs = 0;  // Unix ms
};
// Nothing when the path is no regular file (a link, a folder, …) or cannot be looked at.
std::optional<PlainFile> plain_file(const fs::path& path);
// A file's type, size and modification time from one status read, following links.
struct FileInfo {
  bool regular = false;
  std::uint64_t size = 0;
  std::int64_t modifiedMs = 0;  // Unix ms
};
std::optional<FileInfo> file_info(const fs::path& path);
// What tells one version of a file from the next, following links: which file it is, its size
// and when its data and its status last changed (ns).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> file_stamp(const fs::path& path);
// Every file below `root` whose name `wanted` accepts, with its status read relative to its
// folder (no walk of the whole path per file); folders that are links are not entered, and
// folders or files that cannot be read are passed over.
void walk_files(const fs::path& root, const std::function<bool(std::string_view name)>& wanted,
                const std::function<void(const fs::path& path, const FileInfo& info)>& visit);
// The regular files (no links, no folders) right in one folder whose names `wanted` accepts,
// each with one status read relative to the folder; a folder that cannot be read gives none.
void list_plain_files(const fs::path& dir, const std::function<bool(std::string_view name)>& wanted,
                      const std::function<void(std::string_view name, const PlainFile& file)>& visit);
// Creates the folder and its missing parents.
Status make_dirs(const fs::path& dir);
// The names of the folder's entries in no particular order; nothing when it cannot be listed.
std::optional<std::vector<std::string>> list_dir(const fs::path& dir);
// Whether a folder is at the path, following links; false when its status cannot be read.
bool is_dir(const fs::path& path);
// The permission bits of the file, following links; nothing when its status cannot be read.
std::optional<unsigned> file_mode(const fs::path& path);
// What a symbolic link finally points to; nothing when the path is no link or cannot be
// resolved.
std::optional<fs::path> link_target(const fs::path& path);

// A file examined without following a link at its path: a regular file of at most `limit`
// bytes is read whole; anything else (link, folder, device, pipe) is never opened for reading.
enum class PlainKind { regular, too_large, other, unreadable };
struct PlainRead {
  PlainKind kind = PlainKind::unreadable;
  std::uint64_t size = 0;
  std::string bytes{};  // regular only
};
PlainRead read_plain_file(const fs::path& path, std::uint64_t limit);

// The running executable.
Result<fs::path> exe_path();

// Shared modules. A loaded module stays loaded for the life of the process.
Result<void*> load_module(const fs::path& path);
Result<void*> module_symbol(void* module, const char* name);
// The entry "<prefix>_<entry>" of a module beside the executable that also exports
// "<prefix>_api_version"; `what` names the module in the error texts ("사용량 읽기", "암호", …).
Result<void*> sibling_module_entry(const char* file, const std::string& prefix, int version, const std::string& what,
                                   const std::string& entry = "create");

}  // namespace tv::platform
