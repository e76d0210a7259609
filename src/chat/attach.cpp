/*
 * Turns the base64 content of an attachment into a new file under the data folder and answers its
 * path. attach_save decodes and checks the size first, so refused content creates no folder; it
 * then picks the folder, puts the time before the cleaned name and hands both to save_new_file.
 * That function tries numbered names until one write finds its name free. The only shared state
 * read here is the process's chats, asked whether the session has a chat.
 */
#include "chat/attach.h"

#include "chat/registry.h"
#include "core/ids.h"
#include "core/utf8.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv::chat {
namespace {

constexpr std::size_t kLongestName = 120;
constexpr std::string_view kDefaultName = "첨부";
constexpr std::string_view kReplaced = "<>:\"|?*";
constexpr int kMostTries = 10000;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string numbered(std::string_view name, int n) {
  if (n == 1) return std::string(name);
  // The number goes before the last dot, so "a.tar.gz" with n = 2 becomes "a.tar-2.gz". A name
  // without a dot, or with only a leading one such as ".env", takes it at the end: ".env-2".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fill("{}-{}", name, n);
  return fill("{}-{}{}", name.substr(0, dot), n, name.substr(dot));
}

}  // namespace

std::string clean_attachment_name(std::string_view name) {
  std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos) name.remove_prefix(sep + 1);
  const std::string text = valid_utf8(name);
  std::string cleaned;
  for (std::size_t at = 0; at < text.size();) {
    Utf8Char one = decode_utf8(text, at);
    char32_t c = one.code;
    // Only codes below 0x80 are looked up in kReplaced: the cast to char would cut U+013C down to
    // 0x3C, which is "<", and replace a harmless letter.
    bool replace = is_control(c) || (c < 0x80 && kReplaced.find(static_cast<char>(c)) != std::string_view::npos);
    append_utf8(cleaned, replace ? U'_' : c);
    at += one.size;
  }
  std::size_t start = cleaned.find_first_not_of('.');
  if (start == std::string::npos) return std::string(kDefaultName);
  std::size_t end = cleaned.find_last_not_of('.');
  cleaned = cleaned.substr(start, end - start + 1);
  cleaned = std::string(first_chars(cleaned, kLongestName));
  return cleaned.empty() ? std::string(kDefaultName) : cleaned;
}

std::string attachment_time_text(std::uint64_t unix_ms) {
  // Padded to three digits so that every name has the same width: 1005 ms gives 5, then "005".
  std::string millis = std::to_string(unix_ms % 1000);
  millis.insert(0, 3 - millis.size(), '0');
  return platform::local_time_text(unix_ms, "%H%M%S") + millis;
}

Result<std::filesystem::path> save_new_file(const std::filesystem::path& folder, std::string_view name,
                                            std::string_view bytes) {
  const std::filesystem::path tmp = folder / ".attach-tmp";
  for (int n = 1; n <= kMostTries; ++n) {
    std::filesystem::path path = folder / numbered(name, n);
    auto written = platform::write_file_new(path, tmp, bytes, 0600);
    // An error ends the search at once, since another number would not help; a written value of
    // false means the name was taken and the next n is tried.
    if (!written) return fail(written.error());
    if (*written) return path;
  }
  return fail(fill("파일을 쓰지 못했어요: {}", folder.string()));
}

Result<std::filesystem::path> attach_save(const std::filesystem::path& data_dir, std::string_view name,
                                          std::string_view data, const std::optional<std::string>& session) {
  std::optional<std::string> bytes = base64_std_decode(data);
  if (!bytes) return fail("첨부 내용을 읽지 못했어요");
  if (bytes->size() > kLargestAttachment) return fail("첨부 파일은 50MB까지예요");
  const std::filesystem::path base = data_dir / "attachments";
  const std::uint64_t now = platform::now_ms();
  std::filesystem::path folder = base / platform::local_time_text(now, "%Y%m%d");
  if (session && chat_for_session(process_chats(), *session)) folder = chat_attachment_dir(base, *session);
  if (Status made = platform::make_dirs(folder); !made) return fail(made.error());
  return save_new_file(folder, attachment_time_text(now) + "-" + clean_attachment_name(name), *bytes);
}

}  // namespace tv::chat
