#pragma once
// Random identifiers, character-counting text helpers, path labels and base64.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tv {

// 32 lower-case hexadecimal digits of 16 bytes from the secure random source.
std::string random_hex_id();
// 24 lower-case hexadecimal digits of 12 bytes from the secure random source.
std::string random_code();
// Each byte as two lower-case hexadecimal digits, no separators.
std::string hex_lower(std::span<const unsigned char> bytes);

// The text without leading and trailing Unicode White_Space characters. Bytes that are not
// valid UTF-8 are never white space and are kept as they are.
std::string_view trim_white_space(std::string_view text);
// ASCII white space as HTML and the security policy read it (no vertical tab).
inline constexpr std::string_view kHtmlSpace = " \t\n\r\f";
inline bool is_html_space(char c) { return kHtmlSpace.find(c) != std::string_view::npos; }
// The text with the ASCII capitals A-Z made small; every other byte is kept.
std::string ascii_lower(std::string_view text);
// An ASCII letter or digit, "-" or "_": the characters of ids and URL-safe base64.
bool is_id_char(char32_t c);
// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view text);
// The trimmed text when it has at most n characters (Unicode scalar values), otherwise its
// first n characters followed by "…". An invalid UTF-8 sequence counts as one character and
// comes out as U+FFFD.
std::string truncate_chars(std::string_view text, std::size_t n);
// The first n characters, without an ellipsis.
std::string_view first_chars(std::string_view text, std::size_t n);

// The part after the last "\" or "/" once trailing separators are removed; empty when
// nothing is left.
std::string_view last_path_component(std::string_view path);
// The path's last component, or "?" when it has none.
std::string path_label(std::string_view path);
// The path with "/" separators and no trailing "/".
std::string normalize_seps(std::string_view path);

// Standard base64 with padding.
std::string base64_std(std::span<const unsigned char> bytes);
// Standard base64 that must carry its padding; none for anything else.
std::optional<std::string> base64_std_decode(std::string_view text);
// URL-safe base64 without padding.
std::string base64_url_nopad(std::span<const unsigned char> bytes);
// The strict readers of keys, seeds and sealed texts: only the one canonical spelling of some
// bytes decodes (padding as needed, no stray bits in the last character, nothing else).
std::optional<std::string> base64_std_strict_decode(std::string_view text);
// URL-safe base64 without padding, strictly: "-" and "_", no "=", no stray bits.
std::optional<std::string> base64_url_decode(std::string_view text);

}  // namespace tv
