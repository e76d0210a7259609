// pick_folder and pick_files: the system's dialogs, shown on the main loop while a pool thread
// waits.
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
constexpr std::string_view kAttachTitle = "대화에 첨부할 파일";
constexpr std::size_t kLongestPickTitle = 80;

// The emptiness test trims; the title shown keeps its blanks.
std::string pick_title(const std::optional<std::string>& title) {
  if (!title || trim_white_space(*title).empty()) return std::string(kDefaultPickTitle);
  return std::string(first_chars(*title, kLongestPickTitle));
}

// Blocks until the dialog closes; empty when cancelled or dropped.
std::vector<std::string> pick_paths(shell::Shell& shell, shell::PickRequest request) {
  auto answered = std::make_shared<std::promise<std::vector<std::string>>>();
  auto picked = answered->get_future();
  // Only the callback holds the promise: a shell that drops it unanswered breaks the promise.
  shell.pick(request, [answered = std::move(answered)](std::vector<std::string> paths) {
    answered->set_value(std::move(paths));
  });
  try {
    return picked.get();
  } catch (const std::future_error&) {
    return {};  // the shell dropped the dialog without an answer
  }
}

// Blocks until the dialog closes; nothing when cancelled.
std::optional<std::string> pick_one_folder(shell::Shell& shell, std::string title) {
  shell::PickRequest request;
  request.kind = shell::PickKind::Folder;
  request.title = std::move(title);
  request.start_dir = platform::home_dir().value_or(std::filesystem::path());
  std::vector<std::string> paths = pick_paths(shell, std::move(request));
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

// Only plain local paths are answered; the dialog's order is kept.
Answer cmd_pick_files(App& app, const CommandCall&) {
  json chosen = json::array();
  if (app.shell == nullptr) return answer_json(chosen);
  shell::PickRequest request;
  request.kind = shell::PickKind::Files;
  request.title = std::string(kAttachTitle);
  for (const std::string& path : pick_paths(*app.shell, std::move(request))) {
    if (!path.empty() && path.front() == '/') chosen.push_back(valid_utf8(path));
  }
  return answer_json(chosen);
}

}  // namespace tv::app
