/*
 * Makes one short line out of a tool call. The tool's name picks the input member to show, and
 * squash_text collapses its white space and cuts it to the limit. When no such string is found,
 * the whole input is shown as compact JSON.
 */
#include "core/tool_text.h"

#include "core/adventurer.h"
#include "core/ids.h"
#include "core/json_fields.h"
#include "core/utf8.h"

namespace tv {
namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

const char* summary_key(std::string_view tool) {
  if (tool == "Bash" || tool == "PowerShell") return "command";
  if (tool == "Glob" || tool == "Grep") return "pattern";
  if (tool == "WebFetch") return "url";
  if (tool == "WebSearch") return "query";
  return nullptr;
}

bool names_file(std::string_view tool) {
  return tool == "Edit" || tool == "Write" || tool == "MultiEdit" || tool == "NotebookEdit" || tool == "Read";
}

const std::string* summary_source(std::string_view tool, const nlohmann::ordered_json& input) {
  // Returns even when the member is missing, so these tools go straight to the JSON form.
  if (const char* key = summary_key(tool)) return string_member(input, key);
  if (!names_file(tool)) return nullptr;
  if (const std::string* path = string_member(input, "file_path")) return path;
  return string_member(input, "notebook_path");
}

}  // namespace

std::string squash_text(std::string_view text, std::size_t limit) {
  std::string valid = valid_utf8(text);
  std::string out;
  std::size_t count = 0;
  bool gap = false;
  std::size_t pos = 0;
  // Stops at the first character past the limit; trailing white space never counts.
  while (pos < valid.size()) {
    Utf8Char c = decode_utf8(valid, pos);
    std::size_t size = c.size;
    if (is_white_space(c.code)) {
      // Only remembers that a space is due, so leading white space adds nothing and a trailing run
      // is never written.
      gap = !out.empty();
      pos += size;
      continue;
    }
    if (gap) {
      // The space counts too: "a b" with limit 1 stops here and gives "a…".
      if (count == limit) break;
      out += ' ';
      ++count;
      gap = false;
    }
    if (count == limit) break;
    out.append(valid, pos, size);
    ++count;
    pos += size;
  }
  // Text remains only after a break above, so "ab  " with limit 2 gets no ellipsis.
  if (pos < valid.size()) out += kEllipsis;
  return out;
}

std::string tool_summary(std::string_view tool, const nlohmann::ordered_json& input) {
  if (const std::string* source = summary_source(tool, input)) return squash_text(*source, kSummaryLimit);
  return squash_text(compact_json(input), kSummaryLimit);
}

}  // namespace tv
