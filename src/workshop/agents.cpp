// save_agent and delete_agent.
#include "workshop/agents.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/core.h"
#include "core/ids.h"
#include "core/log.h"
#include "core/utf8.h"
#include "workshop/backups.h"

namespace tv::workshop {

namespace fs = std::filesystem;

namespace {

// Checks an agent definition, writes it as `<name>.md` in its scope's agents folder, and deletes
// such files. A save tests the root and the fields, makes the folder, reads the lines to carry
// over, backs up the target and replaces it; only then does it remove the file the agent had
// before. delete_agent gathers the roots a delete may touch and passes them to delete_agent_file,
// which a save also calls with its own root alone.
constexpr std::string_view kNameText = "이름은 영문 소문자·숫자·하이픈만(예: code-reviewer)";
constexpr std::string_view kDescriptionText = "설명을 적어 주세요 — Claude 가 이 설명을 보고 언제 부를지 정해요";
constexpr std::string_view kBodyText = "지시(시스템 프롬프트)를 적어 주세요";
constexpr std::string_view kOneLineText = "설명·도구·모델·색은 한 줄로 적어 주세요";
constexpr std::string_view kToolsText = "도구 칸엔 도구 이름(예: Read, Bash(git:*))만 적어 주세요";
constexpr std::string_view kModelText = "모델 칸엔 모델 이름(예: sonnet)만 적어 주세요";
constexpr std::string_view kColorText = "색 칸엔 색 이름(예: blue)만 적어 주세요";
constexpr std::string_view kNoPlaceText = "저장할 곳을 찾지 못했어요";
constexpr std::string_view kCannotDeleteText = "지울 수 없는 파일이에요";

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The name becomes the file name, so this set keeps out separators and dots. "code-reviewer"
// passes; "Code" and "-x" do not.
bool valid_agent_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

bool tool_char(char32_t c) {
  return is_letter_or_digit(c) || std::u32string_view(U" _-*():,./@").find(c) != std::u32string_view::npos;
}

// Stops at the first invalid UTF-8 sequence or refused character. Empty text passes, which is what
// leaves tools, model and color optional.
template <class Pred>
bool all_chars(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Char c = decode_utf8(text, pos);
    if (!c.valid || !pred(c.code)) return false;
    pos += c.size;
  }
  return true;
}

bool is_folder(const std::string& text) {
  std::error_code ec;
  return fs::is_directory(fs::path(text), ec);
}

Status check_fields(const AgentDef& def) {
  if (!valid_agent_name(def.name)) return fail(std::string(kNameText));
  if (trim_white_space(def.description).empty()) return fail(std::string(kDescriptionText));
  if (trim_white_space(def.body).empty()) return fail(std::string(kBodyText));
  // Each value takes one "key: value" line, so a break inside it would start another front-matter
  // line. The untrimmed field is tested: a trailing newline is refused too.
  for (const std::string* field : {&def.description, &def.tools, &def.model, &def.color}) {
    if (has_line_break(*field)) return fail(std::string(kOneLineText));
  }
  if (!all_chars(def.tools, tool_char)) return fail(std::string(kToolsText));
  // Trimmed first because the set has no space: " sonnet " passes, "my model" does not.
  if (!all_chars(trim_white_space(def.model), [](char32_t c) {
        return ascii_alnum(c) || std::u32string_view(U"._-[]").find(c) != std::u32string_view::npos;
      })) {
    return fail(std::string(kModelText));
  }
  if (!all_chars(trim_white_space(def.color), [](char32_t c) { return ascii_alnum(c) || c == '-'; })) {
    return fail(std::string(kColorText));
  }
  return ok_status();
}

// The same file by its text, or, once both exist, by the file system (another spelling of the
// folder, a link): a rename never removes what it has just written.
bool same_file(const fs::path& a, const fs::path& b) {
  if (normalize_seps(path_text(a)) == normalize_seps(path_text(b))) return true;
  std::error_code ec;
  return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

Result<std::string> save_agent(const WorkshopEnv& env, const AgentDef& def, const std::optional<std::string>& old_path) {
  auto allowed = allowed_roots(env, def.scope);
  if (!allowed) return fail(allowed.error());
  if (Status root = check_save_root(*allowed, def.root); !root) return fail(root.error());
  if (Status fields = check_fields(def); !fields) return fail(fields.error());
  // allowed_roots treats any scope but "user" as a project, so the two accepted scopes are tested
  // here.
  if ((def.scope != "user" && def.scope != "project") || !is_folder(def.root)) return fail(std::string(kNoPlaceText));

  fs::path folder = agents_dir(def.scope, def.root);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(system_error_text("save agent", ec));
  fs::path target = folder / (def.name + ".md");

  // Gives a path only for an .md file directly in this folder; otherwise the target is read.
  // Renaming a.md to b.md thus carries a.md's extra lines into b.md.
  std::optional<fs::path> source = old_agent_path(old_path, folder);
  std::optional<std::string> existing = read_utf8_file(source.value_or(target));
  std::string carried = existing ? extra_frontmatter_lines(*existing) : std::string();

  (void)backup_file(env.core.dataDir, "agents", target);
  // The backup comes first because this replaces the target's content. Its result is ignored, so a
  // new agent with nothing to copy still saves.
  if (Status written = replace_agent_file(target, render_agent_markdown(def, carried)); !written) {
    return fail(written.error());
  }
  // Waits until the new file is in place, so a failed write leaves the old one. A failed delete
  // does not fail the save.
  if (old_path && !same_file(*old_path, target)) {
    (void)delete_agent_file(env.core.dataDir, *old_path, {def.root});
  }
  return path_text(target);
}

Status delete_agent_file(const fs::path& data_dir, const fs::path& path, const std::vector<std::string>& roots) {
  if (!in_agents_folder(path, roots)) return fail(std::string(kCannotDeleteText));
  std::string name = path_text(path.filename());
  std::size_t dot = name.rfind('.');
  // The last dot decides: "a.md.tmp" is refused, and so is a bare ".md".
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "md") return fail(std::string(kCannotDeleteText));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(std::string(kCannotDeleteText));
  (void)backup_file(data_dir, "agents", path);
  std::error_code ec;
  fs::remove(path, ec);
  // A file already gone by now leaves ec clear and counts as deleted.
  if (ec) return fail(system_error_text("delete agent", ec));
  return ok_status();
}

// Project folders and the primary Claude folder are joined, so one call serves both scopes. If the
// Claude folder cannot be found, a project's agent is not deleted either.
Status delete_agent(const WorkshopEnv& env, const std::string& path) {
  auto user = primary_claude_dir(env.core);
  if (!user) return fail(user.error());
  std::vector<std::string> roots = workshop_project_dirs(env);
  roots.push_back(path_text(*user));
  return delete_agent_file(env.core.dataDir, path, roots);
}

}  // namespace tv::workshop
