// pick_folder: the system's folder dialog, shown on the main loop while a pool thread waits.
#include <future>
#include <memory>

#include "app/commands.h"
#include "appctx/app.h"
#include "core/ids.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace tv::app {
namespace {

constexpr std::string_view kDefaultPickTitle = "세션을 시작할 폴더";
constexpr std::size_t kLongestPickTitle = 80;

// The emptiness test trims; the title shown keeps its blanks.
std::string pick_title(const std::optional<std::string>& title) {
  if (!title || trim_white_space(*title).empty()) return std::string(kDefaultPickTitle);
  return std::string(first_chars(*title, kLongestPickTitle));
}

// Blocks until the dialog closes; nothing when cancelled.
std::optional<std::string> pick_one_folder(shell::Shell& shell, std::string title) {
  shell::PickRequest request;
  request.kind = shell::PickKind::Folder;
  request.title = std::move(title);
  request.start_dir = platform::home_dir().value_or(std::filesystem::path());
  auto answered = std::make_shared<std::promise<std::vector<std::string>>>();
  auto picked = answered->get_future();
  // Only the callback holds the promise: a shell that drops it unanswered breaks the promise.
  shell.pick(request, [answered = std::move(answered)](std::vector<std::string> paths) {
    answered->set_value(std::move(paths));
  });
  std::vector<std::string> paths;
  try {
    paths = picked.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the shell dropped the dialog without an answer
  }
  if (paths.empty()) return std::nullopt;
  return valid_utf8(paths.front());
}

}  // namespace

Answer cmd_pick_folder(App& app, const CommandCall& call) {
  auto title = opt_arg_string(call, "title");
  if (!title) return answer_error(title.error());
  if (app.shell == nullptr) return answer_null();
  auto chosen = pick_one_folder(*app.shell, pick_title(*title));
  if (!chosen) return answer_null();
  return answer_json(*chosen);
}

}  // namespace tv::app
