/*
 * Checks, stores, lists and deletes user themes, each kept as a JSON file named after its reduced
 * id. Storing and listing share validate_theme, so a file changed by hand is judged again at each
 * listing by the rules that applied when it was stored. Ids are reduced before they are compared
 * or become part of a path, which makes the reduced form the identity that file name, listing
 * order and chosen theme agree on. Deleting also updates the configuration under its lock, then
 * announces the change through events.
 */
#include "core/themes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/core.h"
#include "core/events.h"
#include "core/ids.h"
#include "core/log.h"
#include "platform/platform.h"
#include "platform/text_format.h"

namespace tv {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Compared with the reduced id, so "joseon-court!" is refused as well: it reduces to
// "joseon-court".
constexpr std::array<std::string_view, 2> kBuiltInIds = {"joseon-court", "fantasy-quarn"};
// Keep these in lower case: looks_like_code searches a lower-cased copy, where a capital letter
// would never match.
constexpr std::array<std::string_view, 4> kCodeMarks = {"<script", "javascript:", "onerror=", "onload="};

bool looks_like_code(std::string_view text) {
  std::string lower = ascii_lower(text);
  return std::any_of(kCodeMarks.begin(), kCodeMarks.end(),
                     [&](std::string_view mark) { return lower.find(mark) != std::string::npos; });
}

Result<json> parse_theme_text(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // Where the reader stopped, in the window's words; its own English text goes to the log.
    log_failure("theme", e.what());
    return fail(fill("JSON 이 아니에요: {}번째 바이트에서 읽지 못했어요", e.byte));
  }
}

bool is_schema_one(const json& object) {
  auto it = object.find("schema");
  // The integer test comes first, so 1.0 and "1" are both refused.
  return it != object.end() && it->is_number_integer() && it->get<std::int64_t>() == 1;
}

bool has_name(const json& object) {
  auto it = object.find("name");
  return it != object.end() && it->is_string() && !trim_white_space(it->get_ref<const std::string&>()).empty();
}

// "name.json" lists; "name.JSON", ".json" and anything else do not.
bool is_theme_file_name(std::string_view name) {
  // The last dot decides: "a.b.json" lists, while a ".tmp" file left by an interrupted store does
  // not.
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "json";
}

// Keeps the file's own text beside the id, so the listing is sorted by id yet puts out the bytes
// as they were read.
struct Listed {
  std::string id;
  std::string text;
};

}  // namespace

fs::path themes_dir(const fs::path& data_dir) { return data_dir / "themes"; }

std::string reduce_theme_id(std::string_view id) {
  std::string out;
  for (char c : id) {
    // Counts kept characters, not those read, so dropped ones use up none of the limit.
    if (out.size() == kThemeIdMaxChars) break;
    if (is_id_char(static_cast<unsigned char>(c))) out.push_back(c);
  }
  return out;
}

Result<ValidTheme> validate_theme(std::string_view text) {
  // Checked before parsing, so an oversized text costs no parse. The division rounds down: 300000
  // bytes reads as 292KB against 256KB.
  if (text.size() > kThemeMaxBytes) {
    return fail(fill("테마 파일이 너무 커요({}KB, 최대 {}KB)", text.size() / 1024, kThemeMaxBytes / 1024));
  }
  auto parsed = parse_theme_text(text);
  if (!parsed) return fail(parsed.error());
  json& object = *parsed;
  if (!object.is_object()) return fail("테마는 JSON 객체여야 해요");
  if (!is_schema_one(object)) return fail("schema 가 1 이 아니에요(docs/THEMES.md 형식)");
  auto id = object.find("id");
  if (id == object.end() || !id->is_string()) return fail("id 가 없어요");
  std::string reduced = reduce_theme_id(id->get_ref<const std::string&>());
  // Length is judged after reduction: "a!" leaves one character and is refused.
  if (reduced.size() < 2) return fail("id 는 영문·숫자·-_ 2자 이상이어야 해요");
  if (std::find(kBuiltInIds.begin(), kBuiltInIds.end(), reduced) != kBuiltInIds.end()) {
    return fail("기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)");
  }
  if (!has_name(object)) return fail("name 이 없어요");
  if (looks_like_code(text)) return fail("테마에 코드처럼 보이는 내용이 있어 받지 않았어요");
  // Only the separate id is reduced; the object's own "id" member stays as it was written.
  return ValidTheme{std::move(reduced), std::move(object)};
}

Result<fs::path> make_themes_dir(const fs::path& data_dir) {
  fs::path dir = themes_dir(data_dir);
  if (Status made = platform::make_dirs(dir); !made) return fail(made.error());
  return dir;
}

Result<std::string> store_theme(const fs::path& data_dir, std::string_view text) {
  auto theme = validate_theme(text);
  if (!theme) return fail(theme.error());
  auto dir = make_themes_dir(data_dir);
  if (!dir) return fail(dir.error());
  std::string bytes;
  try {
    // Written from the parsed object rather than the incoming text: indented by two, keys in their
    // original order. dump throws on a string that is not UTF-8, hence the catch.
    bytes = theme->object.dump(2);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  fs::path file = *dir / (theme->id + ".json");
  // A name of its own per write: two stores of the same id never share a temporary file.
  fs::path tmp = *dir / ("." + theme->id + "." + random_code() + ".tmp");
  if (Status written = platform::write_file_atomic(file, tmp, bytes, 0600); !written) {
    (void)platform::remove_file(tmp);
    return fail(written.error());
  }
  return theme->id;
}

std::string list_themes(const fs::path& data_dir) {
  fs::path dir = themes_dir(data_dir);
  auto names = platform::list_dir(dir);
  if (!names) return "[]";
  std::vector<Listed> listed;
  for (const auto& name : *names) {
    if (!is_theme_file_name(name)) continue;
    auto text = platform::read_file(dir / name);
    // An unreadable or invalid file is passed over, so one bad file does not empty the list.
    if (!text) continue;
    auto theme = validate_theme(*text);
    if (!theme) continue;
    listed.push_back({std::move(theme->id), std::move(*text)});
  }
  // File names are not compared with the ids inside, so two files may share an id. The text breaks
  // the tie and keeps the order independent of the folder's own.
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return a.id != b.id ? a.id < b.id : a.text < b.text;
  });
  std::string out = "[";
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i > 0) out += ",";
    // Each text has parsed as a JSON object, so joining them with commas gives a well-formed
    // array.
    out += listed[i].text;
  }
  return out + "]";
}

Status delete_theme(Core& core, const AppHandle& app, std::string_view id) {
  std::string reduced = reduce_theme_id(id);
  fs::path file = themes_dir(core.dataDir) / (reduced + ".json");
  if (platform::path_exists(file)) {
    // A failed removal returns here, leaving the configuration untouched and sending no events.
    if (Status removed = platform::remove_file(file); !removed) return removed;
  }
  {
    auto config = core.config.lock();
    // Both sides are reduced, so a configured id spelled with extra characters still matches.
    if (reduce_theme_id(config->themeId) == reduced) {
      config->themeId = std::string(kDefaultThemeId);
      // A failed save is only logged: the default stays chosen in memory and the deletion still
      // succeeds.
      log_if_failed("config.json", save_config(core.dataDir, *config));
    }
  }
  // Sent after the block above has ended, so the configuration lock is not held during the events.
  emit_event(app, kThemesEvent, "null");
  emit_event(app, kPrefsEvent, "null");
  return ok_status();
}

}  // namespace tv
