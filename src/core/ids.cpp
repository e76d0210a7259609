#include "core/ids.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/platform.h"

namespace tv {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";     // U+2026

// One decoded character: its code point when valid, and the bytes it spans. An invalid
// sequence spans its maximal valid prefix (at least one byte).
struct Utf8Char {
  char32_t code = 0;
  std::size_t size = 1;
  bool valid = false;
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The allowed range of the second byte after a lead byte, which rules out overlong forms,
// surrogates and code points above U+10FFFF.
std::pair<unsigned char, unsigned char> second_byte_range(unsigned char lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

std::size_t sequence_size(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

Utf8Char decode_at(std::string_view text, std::size_t pos) {
  auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t size = sequence_size(lead);
  if (size == 0) return {};
  if (size == 1) return {lead, 1, true};
  char32_t code = lead & (0xFF >> (size + 1));
  auto [low, high] = second_byte_range(lead);
  for (std::size_t i = 1; i < size; ++i) {
    if (pos + i >= text.size()) return {0, i, false};
    auto byte = static_cast<unsigned char>(text[pos + i]);
    bool fits = i == 1 ? byte >= low && byte <= high : is_continuation(byte);
    if (!fits) return {0, i, false};
    code = (code << 6) | (byte & 0x3F);
  }
  return {code, size, true};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

void append_char(std::string& out, std::string_view text, std::size_t pos, const Utf8Char& c) {
  if (c.valid) {
    out.append(text.substr(pos, c.size));
  } else {
    out.append(kReplacement);
  }
}

std::string random_hex(std::size_t bytes) {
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
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = std::string_view::npos;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_at(text, pos);
    if (!c.valid || !is_white_space(c.code)) {
      if (begin == std::string_view::npos) begin = pos;
      end = pos + c.size;
    }
    pos += c.size;
  }
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, end - begin);
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_at(text, pos);
    append_char(out, text, pos, c);
    pos += c.size;
  }
  return out;
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::string_view trimmed = trim_white_space(text);
  std::string out;
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < trimmed.size(); ++count) {
    if (count == n) {
      out.append(kEllipsis);
      break;
    }
    Utf8Char c = decode_at(trimmed, pos);
    append_char(out, trimmed, pos, c);
    pos += c.size;
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) pos += decode_at(text, pos).size;
  return text.substr(0, pos);
}

std::string_view last_path_component(std::string_view path) {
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
  out.resize(end == std::string::npos ? 0 : end + 1);
  return out;
}

std::string base64_std(std::span<const unsigned char> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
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
