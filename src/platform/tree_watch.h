#pragma once
// The files changed below a folder since the last look, from the kernel's change list, so that
// a reader of many files need not look at each of them to find the few that changed.
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/fd.h"

namespace tv::platform {

class TreeWatch {
 public:
  // Watches the folder and every folder below it (folders that are links are not entered);
  // nothing when the folder or one below it cannot be watched.
  static std::optional<TreeWatch> open(const std::filesystem::path& root);

  // The files written, created, moved in or changed in status since the last call, each once;
  // the files of a folder that appeared count as changed. Nothing when the list cannot be
  // trusted any more (the kernel's queue overflowed, a folder moved, the root went, a new
  // folder could not be watched): the caller looks at every file and opens a new watch.
  std::optional<std::vector<std::filesystem::path>> take();

 private:
  TreeWatch() = default;
  bool add_tree(const std::filesystem::path& dir, std::vector<std::filesystem::path>* found);

  Fd fd_;
  int root_ = -1;
  std::unordered_map<int, std::filesystem::path> dirs_;
};

}  // namespace tv::platform
