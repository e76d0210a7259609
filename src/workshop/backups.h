#pragma once
// Dated copies of the files the workshop is about to change, the newest few of each kind kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::workshop {

// Copies the file into <data>/backups/<kind>/<stamp>-<name> (a "-2", "-3", ... before the name
// when that copy exists already) and prunes the kind's oldest copies of that file name; the
// copy's path, or none when nothing was copied.
std::optional<std::string> backup_file(const std::filesystem::path& data_dir, std::string_view kind,
                                       const std::filesystem::path& source);
std::size_t backups_kept(std::string_view kind);

}  // namespace tv::workshop
