// Skills: folders with a SKILL.md, listed by name.
#include "workshop/skills.h"

#include <algorithm>
#include <system_error>

#include "core/ids.h"
#include "workshop/agent_files.h"
#include "workshop/folders.h"

namespace tv::workshop {

namespace fs = std::filesystem;

// Gives nullopt, not an error, for a path that is no directory or whose SKILL.md cannot be read,
// so list_skills can pass it stray files too. A readable file without a name still counts, under
// its folder's name.
std::optional<SkillEntry> read_skill_md(const fs::path& dir, std::string_view scope, std::string_view root) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  std::optional<std::string> text = read_utf8_file(dir / "SKILL.md");
  if (!text) return std::nullopt;
  FrontMatter fm = read_frontmatter(*text);
  SkillEntry skill;
  skill.scope = std::string(scope);
  skill.root = std::string(root);
  skill.name = first_value(fm, "name");
  if (skill.name.empty()) skill.name = path_text(dir.filename());
  skill.description = std::string(first_chars(first_value(fm, "description"), kSkillDescriptionChars));
  skill.dir = path_text(dir);
  return skill;
}

std::vector<SkillEntry> list_skills(std::string_view scope, const fs::path& root) {
  std::vector<SkillEntry> skills;
  fs::path folder = scope == "user" ? root / "skills" : root / ".claude" / "skills";
  std::error_code ec;
  // With the error code, a missing skills folder ends in an empty list instead of an exception.
  fs::directory_iterator it(folder, ec);
  if (ec) return skills;
  std::string root_text = path_text(root);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failure midway keeps the skills found so far.
    if (ec) break;
    if (auto skill = read_skill_md(it->path(), scope, root_text)) skills.push_back(std::move(*skill));
  }
  // Directory order is unspecified, hence the sort. It compares bytes, so "Zed" comes before
  // "alpha"; equal names keep the order they were read in.
  std::stable_sort(skills.begin(), skills.end(), [](const SkillEntry& a, const SkillEntry& b) { return a.name < b.name; });
  return skills;
}

nlohmann::ordered_json skill_json(const SkillEntry& s) {
  return nlohmann::ordered_json{
      {"scope", s.scope}, {"root", s.root}, {"name", s.name}, {"description", s.description}, {"dir", s.dir}};
}

}  // namespace tv::workshop
