#pragma once
// Small reads of files that others keep writing: a bounded head, the first line, the time of
// the last write.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace tv::platform {

// At most `max_bytes` of the file from its start.
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);
// The text before the first line feed (the whole file when it has none), read in 8 KiB steps;
// an error when the line runs past `max_bytes`.
Result<std::string> read_first_line(const std::filesystem::path& path, std::size_t max_bytes);
// The last write in Unix ms, 0 for a time before 1970; nothing when the status cannot be read.
std::optional<std::uint64_t> file_modified_ms(const std::filesystem::path& path);
// A plain file (links followed).
bool is_regular_file(const std::filesystem::path& path);

}  // namespace tv::platform
