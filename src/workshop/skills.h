/*
 * Turns the skill folders under a root into SkillEntry values sorted by name, which skill_json
 * makes into JSON.
 */
#pragma once
// Claude Code skills: folders holding a SKILL.md; listed, never written.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tv::workshop {

// Limit given to first_chars when a description is read.
inline constexpr std::size_t kSkillDescriptionChars = 400;

struct SkillEntry {
  // "user" looks in root/skills, other values in root/.claude/skills.
  std::string scope;
  std::string root;
  std::string name;
  std::string description;
  std::string dir;
};

std::optional<SkillEntry> read_skill_md(const std::filesystem::path& dir, std::string_view scope,
                                        std::string_view root);
std::vector<SkillEntry> list_skills(std::string_view scope, const std::filesystem::path& root);
nlohmann::ordered_json skill_json(const SkillEntry& skill);

}  // namespace tv::workshop
