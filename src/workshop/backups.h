#pragma once
// Dated copies of the files the workshop is about to change, the newest few of each kind kept.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tv::workshop {

// Copies the file into <data>/backups/<kind>/<stamp>-<name> (a ".001", ".002", ... after the
// stamp when that copy exists already) and prunes the kind's oldest copies of that name; the
// copy's path, or none when nothing was copied. `name` is the source's file name unless given:
// files of one name from several places give each place a name, and so a pool, of its own.
std::optional<std::string> backup_file(const std::filesystem::path& data_dir, std::string_view kind,
                                       const std::filesystem::path& source, std::string_view name = {});
std::size_t backups_kept(std::string_view kind);

}  // namespace tv::workshop
