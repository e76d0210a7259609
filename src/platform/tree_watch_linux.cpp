/*
 * Keeps one inotify watch per folder and maps each watch number to that folder's path, so an
 * event's bare file name can be made a full path. open() sets the watches through add_tree(), and
 * take() drains the queue without blocking, calling add_tree() again for folders that appear.
 * After take() returns nothing the map may no longer match the disk, so the object has to be
 * replaced.
 */
#include "platform/tree_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace tv::platform {
namespace fs = std::filesystem;
namespace {

constexpr std::uint32_t kFolderMask =
    IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_MOVE_SELF | IN_ONLYDIR;

bool is_real_dir(int dir_fd, const dirent* entry) {
  if (entry->d_type == DT_DIR) return true;
  // Some file systems leave the type unknown; then the entry is looked up without following a
  // link.
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat st {};
  return ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<TreeWatch> TreeWatch::open(const fs::path& root) {
  TreeWatch watch;
  watch.fd_ = Fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch.fd_.get() < 0) return std::nullopt;
  if (!watch.add_tree(root, nullptr)) return std::nullopt;
  return watch;
}

// The folder is watched before it is listed, so a file written in between is not missed.
bool TreeWatch::add_tree(const fs::path& dir, std::vector<fs::path>* found) {
  // The root may be a link, as the walk of every file follows it; folders below are not entered.
  const bool root = root_ < 0;
  int wd = ::inotify_add_watch(fd_.get(), dir.c_str(), root ? kFolderMask : kFolderMask | IN_DONT_FOLLOW);
  if (wd < 0) return false;
  // The first folder added becomes the root, which later calls and take() recognise by this
  // number.
  if (root) root_ = wd;
  // Watching a folder twice yields the same number, so a repeat just rewrites its path.
  dirs_[wd] = dir;
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return false;
  std::unique_ptr<DIR, int (*)(DIR*)> owned(listing, ::closedir);
  while (dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_real_dir(::dirfd(listing), entry)) {
      if (!add_tree(dir / name, found)) return false;
    } else if (found != nullptr) {
      found->push_back(dir / name);
    }
  }
  return true;
}

std::optional<std::vector<fs::path>> TreeWatch::take() {
  std::vector<fs::path> changed;
  alignas(inotify_event) char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // The queue is empty, which is the normal way out.
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) return std::nullopt;
    for (ssize_t at = 0; at < n;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      const char* name = buffer + at + sizeof event;
      // Events vary in length: the name's padded length follows the fixed part, so the next event
      // starts after both.
      at += static_cast<ssize_t>(sizeof event + event.len);
      // A folder that moved keeps its watch under the old path; a gone one only loses its own.
      if (event.mask & (IN_Q_OVERFLOW | IN_MOVE_SELF)) return std::nullopt;
      auto dir = dirs_.find(event.wd);
      if (event.mask & IN_IGNORED) {
        if (event.wd == root_) return std::nullopt;
        if (dir != dirs_.end()) dirs_.erase(dir);
        continue;
      }
      // An event without a name concerns the watched folder itself, not an entry in it.
      if (dir == dirs_.end() || event.len == 0) continue;
      fs::path path = dir->second / std::string_view(name, ::strnlen(name, event.len));
      if (!(event.mask & IN_ISDIR)) {
        changed.push_back(std::move(path));
      } else if ((event.mask & (IN_CREATE | IN_MOVED_TO)) && !add_tree(path, &changed)) {
        return std::nullopt;
      }
    }
  }
  // A file can be both listed and reported, or written repeatedly; sorting brings duplicates
  // together for unique.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

}  // namespace tv::platform
