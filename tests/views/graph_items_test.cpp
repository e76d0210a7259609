/*
 * Checks how a user's text is sorted into a prompt, a command, a stop mark or nothing, and how a
 * tool name maps to a category. The text cases run through one loop that compares kind and text
 * and requires the tool fields to stay unset. Both tables hold near misses, since letter case and
 * the order of the rules decide the result.
 */
#include "views/graph_items.h"

#include <gtest/gtest.h>

namespace tv::views {
namespace {

struct UserTextCase {
  std::string text;
  std::vector<std::pair<std::string, std::string>> items;  // kind, text
};

TEST(GraphItemsTest, UserTextBecomesAtMostOneItem) {
  const std::string long_prompt(300, 'a');
  // A command is found even after another tag, and its name ends at the next tag even if that is
  // not a closing one. Prompts are cut to 240 characters plus an ellipsis.
  const std::vector<UserTextCase> cases = {
      {"   \n\t", {}},
      {"  hello", {{"prompt", "hello"}}},
      {"<local-command-stdout>x", {}},
      {"<system-reminder>x", {}},
      {"Caveat: the messages below", {}},
      {"[Request interrupted by user for tool use]", {{"stop", "중단"}}},
      {"<command-message>x</command-message><command-name>/review</command-name>", {{"command", "/review"}}},
      {"<command-name>/a b<command-name>/c", {{"command", "/a b"}}},
      {"<command-args>x</command-args>", {}},
      {"<task-notification>done", {}},
      {long_prompt, {{"prompt", std::string(240, 'a') + "…"}}},
  };
  for (const auto& c : cases) {
    const auto items = user_text_node(c.text);
    ASSERT_EQ(items.size(), c.items.size()) << c.text;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].kind, c.items[i].first) << c.text;
      EXPECT_EQ(items[i].text, c.items[i].second) << c.text;
      EXPECT_FALSE(items[i].tool.has_value());
      EXPECT_FALSE(items[i].toolUseId.has_value());
    }
  }
}

TEST(GraphItemsTest, CommandNameWithoutClosingTagRunsToTheEndCutTo80) {
  const auto items = user_text_node("<command-name>" + std::string(100, 'x'));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, std::string(80, 'x') + "…");
}

TEST(GraphItemsTest, ToolCategories) {
  // Names such as "Read" must match exactly, so "read" is "other". Looser matches ignore case, and
  // the browser words are tried before the "mcp__" prefix: "mcp__chrome__click" is "web",
  // "mcp__github__pr" is "mcp".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Read", "read"}, {"read", "other"}, {"LS", "read"}, {"ls", "other"}, {"Edit", "edit"},
      {"BashOutput", "run"}, {"WebSearch", "web"}, {"Task", "agent"}, {"TodoWrite", "plan"},
      {"AskUserQuestion", "ask"}, {"mcp__chrome__click", "web"}, {"mcp__github__pr", "mcp"},
      {"Playwright_Browser", "web"}, {"update_plan", "plan"}, {"codex_update_plan", "plan"},
      {"wrap_up", "plan"}, {"Wrap_Up", "plan"}, {"mcp__", "mcp"}, {"Zzz", "other"}, {"", "other"},
  };
  for (const auto& [name, category] : cases) EXPECT_EQ(tool_category(name), category) << name;
}

}  // namespace
}  // namespace tv::views
