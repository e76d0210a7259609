// Reading and writing sub-agent definition files.
#include "workshop/agent_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/child.h"
#include "platform/platform.h"
#include "workshop/folders.h"

namespace tv::workshop {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The keys render_agent_markdown writes itself. extra_frontmatter_lines leaves them out, so a key
// the renderer learns to write must be added here too, or a saved file would hold it twice.
constexpr std::string_view kEditedKeys[] = {"name", "description", "tools", "model", "color"};

// A mark left in place would keep the first line from being "---", and the whole file would then
// be read as body.
std::string_view skip_bom(std::string_view text) {
  while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  return text;
}

// The lines are views into text, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, and '\r' is removed only in front of '\n'.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool is_fence(std::string_view line) { return trim_white_space(line) == "---"; }
bool is_indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// "|", ">", with an optional chomping sign and indentation digit: a block value follows on
// the indented lines below.
bool is_block_marker(std::string_view value) {
  // ">-" and "|2+" pass; "|text" does not and stays an ordinary value.
  if (value.empty() || (value[0] != '|' && value[0] != '>')) return false;
  std::string_view rest = value.substr(1);
  if (rest.size() > 2) return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return c == '+' || c == '-' || (c >= '1' && c <= '9'); });
}

// "[Read, Grep]" as the comma list the form edits.
std::string flow_list(std::string_view value) {
  // The caller has checked for both brackets, so two characters can be cut off. Each comma splits,
  // even inside quotes, and empty items are skipped.
  std::string out;
  std::string_view inner = value.substr(1, value.size() - 2);
  while (true) {
    std::size_t comma = inner.find(',');
    std::string item = unquote_value(inner.substr(0, comma));
    if (!item.empty()) out += (out.empty() ? "" : ", ") + item;
    if (comma == std::string_view::npos) break;
    inner.remove_prefix(comma + 1);
  }
  return out;
}

bool has_md_extension(const fs::path& file) {
  std::string name = path_text(file.filename());
  std::size_t dot = name.rfind('.');
  // The ending must be lower case and have a name before it, so ".md" alone does not count. A
  // "x.md.tmp" left by replace_agent_file is passed over as well.
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "md";
}


// Keeps the description on one line inside double quotes, where a real line break would let its
// text be read as further header lines. Each '\r' and each '\n' becomes a space, so "\r\n" gives
// two. unquote_value undoes the two escapes.
std::string escape_description(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement is not itself replaced: "''''"
  // becomes "''". An empty from would never advance.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Single quotes hold '' for a quote, so 'it''s' gives it's. Double quotes undo only \" and \\;
// another escape such as \n keeps its backslash. Text without a matching pair of quotes is just
// trimmed.
std::string unquote_value(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
    return replace_all(std::string(t.substr(1, t.size() - 2)), "''", "'");
  }
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string inner = replace_all(std::string(t.substr(1, t.size() - 2)), "\\\"", "\"");
    return replace_all(std::move(inner), "\\\\", "\\");
  }
  return std::string(t);
}

FrontMatter read_frontmatter(std::string_view text) {
  text = skip_bom(text);
  // The answer when the opening or closing fence is missing: no pairs, and the whole text as body,
  // so an unclosed header loses no text.
  FrontMatter absent{{}, std::string(text)};
  std::vector<std::string_view> lines = split_lines(text);
  if (lines.empty() || !is_fence(lines[0])) return absent;

  FrontMatter fm;
  bool in_block = false;  // the last pair's value is a block read from the indented lines below
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Tested before block values and list items, so a "---" line ends the header even inside a
    // block. Later ones belong to the body.
    if (is_fence(line)) {
      // Joining with '\n' turns CRLF endings into LF. Empty lines at the start are dropped, which
      // takes away the blank line render_agent_markdown puts after the fence.
      std::string body;
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (j > i + 1) body += '\n';
        body += lines[j];
      }
      std::size_t first = body.find_first_not_of('\n');
      body.erase(0, first == std::string::npos ? body.size() : first);
      fm.body = std::move(body);
      return fm;
    }
    // in_block is set only just before a pair is added, so back() exists. Lines are joined by
    // single spaces for '|' as well as '>': "Finds bugs" above "and typos" gives "Finds bugs and
    // typos".
    if (in_block && (is_indented(line) || trim_white_space(line).empty())) {
      std::string piece(trim_white_space(line));
      std::string& value = fm.pairs.back().second;
      if (!piece.empty()) value += (value.empty() ? "" : " ") + piece;
      continue;
    }
    in_block = false;
    std::string_view content = trim_white_space(line);
    // List items below a key collect into its value: "tools:" followed by "  - Read" and "  -
    // Grep" gives "Read, Grep", the same form flow_list returns.
    if (is_indented(line) && content.starts_with("- ") && !fm.pairs.empty()) {
      std::string item = unquote_value(content.substr(2));
      std::string& value = fm.pairs.back().second;
      value = value.empty() ? item : value + ", " + item;
      continue;
    }
    std::size_t colon = line.find(':');
    // Lines without a colon and indented nested keys are skipped. Only the first colon divides, so
    // "description: a: b" keeps "a: b".
    if (colon == std::string_view::npos || is_indented(line)) continue;
    std::string key(trim_white_space(line.substr(0, colon)));
    std::string_view raw = trim_white_space(line.substr(colon + 1));
    std::string value;
    if (is_block_marker(raw)) {
      in_block = true;
    } else if (key == "tools" && raw.size() >= 2 && raw.front() == '[' && raw.back() == ']') {
      value = flow_list(raw);
    } else {
      value = unquote_value(raw);
    }
    fm.pairs.emplace_back(std::move(key), std::move(value));
  }
  return absent;
}

// The first of repeated keys wins. A missing key and an empty value look the same to the caller.
std::string first_value(const FrontMatter& fm, std::string_view key) {
  for (const auto& [k, v] : fm.pairs) {
    if (k == key) return v;
  }
  return {};
}

std::optional<std::string> read_utf8_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Text that is not valid UTF-8 is refused rather than repaired, so read_agent_md skips such a
  // file.
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<AgentDef> read_agent_md(const fs::path& file, std::string_view scope, std::string_view root) {
  if (!has_md_extension(file)) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(file, ec)) return std::nullopt;
  std::optional<std::string> text = read_utf8_file(file);
  if (!text) return std::nullopt;
  FrontMatter fm = read_frontmatter(*text);
  AgentDef def;
  def.scope = std::string(scope);
  def.root = std::string(root);
  def.path = path_text(file);
  def.name = first_value(fm, "name");
  // A file without a name in its header, or without any header, is still an agent: "reviewer.md"
  // becomes "reviewer".
  if (def.name.empty()) def.name = path_text(file.stem());
  def.description = first_value(fm, "description");
  def.tools = first_value(fm, "tools");
  def.model = first_value(fm, "model");
  def.color = first_value(fm, "color");
  def.body = std::move(fm.body);
  return def;
}

std::vector<AgentDef> list_agents(std::string_view scope, const fs::path& root) {
  std::vector<AgentDef> agents;
  std::error_code ec;
  fs::directory_iterator it(agents_dir(scope, root), ec);
  // A folder that is missing or cannot be opened simply holds no agents.
  if (ec) return agents;
  std::string root_text = path_text(root);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto def = read_agent_md(it->path(), scope, root_text)) agents.push_back(std::move(*def));
  }
  // Directory order is unspecified, so the list is sorted by name, comparing bytes; equal names
  // stay in the order they were found.
  std::stable_sort(agents.begin(), agents.end(), [](const AgentDef& a, const AgentDef& b) { return a.name < b.name; });
  return agents;
}

// Empty pieces vanish: "Read, ,Grep," gives "Read" and "Grep".
std::vector<std::string> split_tool_list(std::string_view tools) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t comma = tools.find(',');
    std::string_view piece = trim_white_space(tools.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    tools.remove_prefix(comma + 1);
  }
  return pieces;
}

// Lines for tools, model and color appear only when they have a value, and the model "inherit"
// counts as none. carried must consist of whole lines, each ending in a newline as
// extra_frontmatter_lines returns them; otherwise the closing fence would join its last line.
std::string render_agent_markdown(const AgentDef& def, std::string_view carried) {
  std::string out = "---\n";
  out += "name: " + def.name + "\n";
  out += "description: \"" + escape_description(def.description) + "\"\n";
  std::vector<std::string> tools = split_tool_list(def.tools);
  if (!tools.empty()) {
    out += "tools: ";
    for (std::size_t i = 0; i < tools.size(); ++i) out += (i ? ", " : "") + tools[i];
    out += "\n";
  }
  std::string_view model = trim_white_space(def.model);
  if (!model.empty() && model != "inherit") out += "model: " + std::string(model) + "\n";
  std::string_view color = trim_white_space(def.color);
  if (!color.empty()) out += "color: " + std::string(color) + "\n";
  out += carried;
  out += "---\n\n";
  // Trimmed so that blank lines do not pile up when a file is read and saved repeatedly.
  out += trim_white_space(def.body);
  out += "\n";
  return out;
}

std::string extra_frontmatter_lines(std::string_view text) {
  std::vector<std::string_view> lines = split_lines(skip_bom(text));
  if (lines.empty() || !is_fence(lines[0])) return {};
  std::string out;
  // Tells whether the last key is being kept, because its indented and blank lines must share its
  // fate: "hooks:" is copied with the lines below it, while "tools:" is dropped together with its
  // "- Read" items.
  bool carrying = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (is_fence(line)) return out;
    if (is_indented(line) || trim_white_space(line).empty()) {
      if (carrying) out += std::string(line) + "\n";
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      carrying = false;
      continue;
    }
    std::string_view key = trim_white_space(line.substr(0, colon));
    carrying = !key.empty() && std::find(std::begin(kEditedKeys), std::end(kEditedKeys), key) == std::end(kEditedKeys);
    if (carrying) out += std::string(line) + "\n";
  }
  // Without a closing fence nothing is carried, in step with read_frontmatter, which then treats
  // these lines as body; carrying them would write them twice.
  return {};
}

Status replace_agent_file(const fs::path& target, std::string_view text) {
  fs::path temp = target;
  // "x.md" gets "x.md.tmp" in the same folder, an ending list_agents ignores.
  temp.replace_extension(".md.tmp");
  // The agent keeps the permissions it had.
  struct stat old {};
  // The mask strips the file type from st_mode and leaves the permission bits. A target that
  // cannot be examined, such as a new file, gets 0644.
  unsigned mode = ::stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644;
  return platform::write_file_atomic(target, temp, text, mode);
}

json agent_json(const AgentDef& def) {
  return json{{"scope", def.scope}, {"root", def.root},   {"path", def.path},
              {"name", def.name},   {"description", def.description}, {"tools", def.tools},
              {"model", def.model}, {"color", def.color}, {"body", def.body}};
}

// Takes the members agent_json writes. An absent one leaves its field empty, unknown ones are
// ignored, and a present one that is not a string, null included, fails with its key in the
// message.
Result<AgentDef> agent_from_json(const json& value) {
  if (!value.is_object()) return fail("객체여야 해요");
  AgentDef def;
  // The pointers lead into def, so the loop below fills it in place.
  std::pair<const char*, std::string*> members[] = {
      {"scope", &def.scope}, {"root", &def.root},   {"path", &def.path},   {"name", &def.name}, {"description", &def.description},
      {"tools", &def.tools}, {"model", &def.model}, {"color", &def.color}, {"body", &def.body}};
  for (auto& [key, field] : members) {
    auto it = value.find(key);
    if (it == value.end()) continue;
    if (!it->is_string()) return fail("`" + std::string(key) + "` 은(는) 문자열이어야 해요");
    *field = it->get<std::string>();
  }
  return def;
}

}  // namespace tv::workshop
