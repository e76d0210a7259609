/*
 * Makes random hex strings, trims, cuts and repairs UTF-8 text, shortens paths to labels and
 * converts bytes to and from base64. The functions that work by character step through the text
 * with decode_utf8 and move on by the size it reports, so a malformed sequence is one step just
 * like a good character. The URL-safe base64 pair rests on the standard one: encoding rewrites
 * finished standard output, and decoding restores the standard spelling before the strict decoder
 * judges it. No state is kept between calls.
 */
#include "core/ids.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "core/utf8.h"
#include "platform/platform.h"

namespace tv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

void append_char(std::string& out, std::string_view text, std::size_t pos, const Utf8Char& c) {
  if (c.valid) {
    out.append(text.substr(pos, c.size));
  } else {
    out.append(kReplacement);
  }
}

std::string random_hex(std::size_t bytes) {
  // The buffer bounds the request: bytes must be at most 16, and the callers here pass 16 and 12.
  std::array<unsigned char, 16> buf{};
  platform::secure_random(buf.data(), bytes);
  return hex_lower(std::span(buf.data(), bytes));
}

}  // namespace

std::string hex_lower(std::span<const unsigned char> bytes) {
  constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // The high half goes first, so 0x2F becomes "2f". Unsigned bytes keep both indexes within 0 to
    // 15.
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

std::string random_hex_id() { return random_hex(16); }

std::string random_code() { return random_hex(12); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // A plain range test does not depend on the locale and leaves the bytes of multi-byte
    // characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_id_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Utf8Char c = decode_utf8(text, begin);
    if (c.valid && is_white_space(c.code)) {
      begin += c.size;
    } else {
      break;
    }
  }
  // From the end, one character at a time: a forward decode always starts at a byte that is not
  // a continuation byte, so the last such byte begins the last character.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t lead = end - 1;
    while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    Utf8Char c = decode_utf8(text, lead);
    // The decoded character must end exactly at end. In "a \x80" the search steps back from the
    // stray byte to the space, whose size of 1 does not reach the end, so the stray byte stays and
    // trimming stops.
    if (!c.valid || lead + c.size != end || !is_white_space(c.code)) break;
    end = lead;
  }
  return text.substr(begin, end - begin);
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  // Only a first estimate: a replacement takes three bytes, so the result can outgrow the input.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    append_char(out, text, pos, c);
    pos += c.size;
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::string_view trimmed = trim_white_space(text);
  // An ASCII byte is a character of its own: the leading run of them is copied in one piece.
  std::size_t pos = 0;
  for (std::size_t end = std::min(n, trimmed.size()); pos < end && static_cast<unsigned char>(trimmed[pos]) < 0x80;) ++pos;
  std::string out(trimmed.substr(0, pos));
  // Each byte copied so far was one character, so count can start at pos.
  for (std::size_t count = pos; pos < trimmed.size(); ++count) {
    // Tested only while text remains, so exactly n characters get no ellipsis: with n = 3, "abc"
    // stays whole and "abcd" becomes "abc…".
    if (count == n) {
      out.append(kEllipsis);
      break;
    }
    Utf8Char c = decode_utf8(trimmed, pos);
    append_char(out, trimmed, pos, c);
    pos += c.size;
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  std::size_t count = 0;
  // An ASCII byte is a character of its own.
  for (; count < n && pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80; ++count) ++pos;
  // Malformed bytes are counted but not replaced, because the result is a view into the caller's
  // text.
  for (; count < n && pos < text.size(); ++count) pos += decode_utf8(text, pos).size;
  return text.substr(0, pos);
}

std::string_view last_path_component(std::string_view path) {
  // For "a/b//" end is 2, rest is "a/b" and the result is "b". A path of separators alone has no
  // such position and gives an empty view.
  std::size_t end = path.find_last_not_of("\\/");
  if (end == std::string_view::npos) return {};
  std::string_view rest = path.substr(0, end + 1);
  std::size_t sep = rest.find_last_of("\\/");
  return sep == std::string_view::npos ? rest : rest.substr(sep + 1);
}

std::string path_label(std::string_view path) {
  std::string_view last = last_path_component(path);
  return last.empty() ? std::string("?") : std::string(last);
}

std::string normalize_seps(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  std::size_t end = out.find_last_not_of('/');
  // A path made only of separators, such as "/", becomes empty.
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

std::string base64_std(std::span<const unsigned char> bytes) {
  // EVP_EncodeBlock also writes a terminating zero byte, hence the extra one. Five bytes need 4 *
  // 2 + 1 = 9, and the returned length of 8 then cuts the zero off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

namespace {

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Whole groups of four, the alphabet only, and "=" only as the last one or two characters.
std::optional<std::size_t> base64_padding(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  // An "=" before the counted padding fails the alphabet test: "A===" has pad 2, and the "=" at
  // index 1 rejects it.
  for (std::size_t i = 0; i + pad < text.size(); ++i) {
    if (!is_base64_char(text[i])) return std::nullopt;
  }
  return pad;
}

}  // namespace

std::optional<std::string> base64_std_decode(std::string_view text) {
  // Checked first because EVP_DecodeBlock itself tolerates white space around the text.
  auto pad = base64_padding(text);
  if (!pad) return std::nullopt;
  if (text.empty()) return std::string();
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" gives n = 3, less 2 leaves the
  // single byte "A". Text that is not empty yields at least 3, so the subtraction cannot wrap.
  out.resize(static_cast<std::size_t>(n) - *pad);
  return out;
}

std::string base64_url_nopad(std::span<const unsigned char> bytes) {
  std::string out = base64_std(bytes);
  out.erase(out.find_last_not_of('=') + 1);
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

}  // namespace tv

namespace tv {

std::optional<std::string> base64_std_strict_decode(std::string_view text) {
  auto bytes = base64_std_decode(text);
  // Encoding again exposes stray bits: "QR==" also decodes to "A", but "A" encodes as "QQ==", so
  // it is refused.
  if (!bytes || base64_std(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size())) != text) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<std::string> base64_url_decode(std::string_view text) {
  // Must come before the replacements, which would make "+" and "-" indistinguishable.
  if (text.find_first_of("+/=") != std::string_view::npos) return std::nullopt;
  std::string std_text(text);
  std::replace(std_text.begin(), std_text.end(), '-', '+');
  std::replace(std_text.begin(), std_text.end(), '_', '/');
  // Six characters get two "=", and the outer remainder turns 4 into 0 for whole groups. Five get
  // three, which base64_padding rejects.
  std_text.append((4 - std_text.size() % 4) % 4, '=');
  auto bytes = base64_std_strict_decode(std_text);
  if (!bytes) return std::nullopt;
  return bytes;
}

}  // namespace tv
