#pragma once
// Sending what the user gave a chat window to its agent child: one stream-JSON user message for
// Claude Code, one turn/start request for Codex.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appctx/app.h"
#include "platform/result.h"

namespace tv::chat {

struct ImageIn {
  std::optional<std::string> data;  // standard base64 with padding
  std::optional<std::string> mediaType;
  std::optional<std::string> path;
};

inline constexpr std::size_t kMostImages = 10;
inline constexpr std::size_t kLargestImage = 3750000;

// The text the agent gets: the trimmed text, and the attached files as "- " lines.
std::string compose_message_text(std::string_view text, const std::vector<std::string>& files);

// `from_team`: the message comes from another PC; only inline image data is taken from it and no
// path of this PC is read or named.
Status chat_send_message(app::App& app, std::string_view session_id, std::string_view text,
                         const std::vector<ImageIn>& images, const std::vector<std::string>& files, bool from_team);

}  // namespace tv::chat
