#pragma once
// The user's own themes: one JSON file per theme in the data folder's "themes" folder.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/app_handle.h"
#include "platform/result.h"

namespace tv {

struct Core;

inline constexpr std::size_t kThemeMaxBytes = 262144;
inline constexpr std::size_t kThemeIdMaxChars = 40;
inline constexpr std::string_view kDefaultThemeId = "fantasy-quarn";

// A theme that passed every rule: its id on this side and the object as the text held it.
struct ValidTheme {
  std::string id;
  nlohmann::ordered_json object;
};

std::filesystem::path themes_dir(const std::filesystem::path& data_dir);

// The id's ASCII letters, digits, "-" and "_", in order, at most the first 40 of them.
std::string reduce_theme_id(std::string_view id);

// The first rule the text breaks gives the error text; a theme is only ever data.
Result<ValidTheme> validate_theme(std::string_view text);

// Validates and writes the theme to "<reduced id>.json" (through a temporary file, so a
// listing never meets half a theme); answers the reduced id.
Result<std::string> store_theme(const std::filesystem::path& data_dir, std::string_view text);

// The JSON array of every valid theme file's text, ordered by reduced id, then by text.
// Never makes the folder; an unreadable folder gives "[]".
std::string list_themes(const std::filesystem::path& data_dir);

// Removes the theme's file (nothing there counts as removed); when it was the chosen theme
// the default one is chosen. Emits "quarn://themes" and "quarn://prefs" on success.
Status delete_theme(Core& core, const AppHandle& app, std::string_view id);

// Makes the themes folder with its parents; answers its path.
Result<std::filesystem::path> make_themes_dir(const std::filesystem::path& data_dir);

}  // namespace tv
