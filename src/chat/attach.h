#pragma once
// Files attached to chat messages, kept in the data folder's "attachments": one folder per chat
// session with an open chat, one per local day for the rest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tv::chat {

inline constexpr std::uint64_t kLargestAttachment = 52428800;  // 50 MiB

// The name as it is saved: after the last "/" or "\", control characters and <>:"|?* as "_",
// no leading or trailing dots, at most 120 characters; "첨부" when nothing is left.
std::string clean_attachment_name(std::string_view name);
// "%H%M%S" and three digits of milliseconds, local time.
std::string attachment_time_text(std::uint64_t unix_ms);
// Writes the bytes whole as a new file named `name` in the folder, or, when that name is taken,
// with "-2", "-3", … before its extension; an existing file is never replaced.
Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes);

// attach_save: decodes the base64 content and saves it; answers the file's full path.
Result<std::filesystem::path> attach_save(const std::filesystem::path& data_dir, std::string_view name,
                                          std::string_view data, const std::optional<std::string>& session);

}  // namespace tv::chat
