#pragma once
// Which git repository a folder belongs to, from the `.git` entries on disk alone (no git run).
#include <filesystem>
#include <vector>

namespace tv::views {

struct FoundRepo {
  std::filesystem::path path{};
  bool encloses = false;  // the queried folder lies inside it (rather than the repo below it)
};

// The folder or its nearest ancestor holding `.git` (one result, enclosing); else the folders
// directly inside it that hold `.git`, of the first 400 entries, the 12 first by name.
std::vector<FoundRepo> find_repositories(const std::filesystem::path& folder);

// The repository a linked worktree was made from, with forward slashes; the folder unchanged
// when its `.git` is not a worktree's `gitdir:` file.
std::filesystem::path main_repository_of(const std::filesystem::path& folder);

}  // namespace tv::views
