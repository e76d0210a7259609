/*
 * Passes notices and attention requests to the window shell and prepares their wording. Without a
 * shell both requests do nothing.
 */
#include "appctx/notice.h"

#include <utility>

#include "shell/shell.h"

namespace tv {

bool court_style(std::string_view theme_id) { return theme_id.starts_with("joseon"); }

bool court_style(Core& core) {
  std::string theme = core.config.lock()->themeId;
  return court_style(theme);
}

// One pass over the input, so the entities it writes are not escaped again; text that is already
// escaped is, and "&amp;" becomes "&amp;amp;".
std::string notice_markup_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void show_notice(app::App& app, std::string title, std::string body) {
  shell::Shell* s = app.shell;
  if (s == nullptr) return;
  // The strings are moved into the job because it may run after this call has returned.
  s->post([s, title = std::move(title), body = std::move(body)] { s->notify(title, body); });
}

void request_attention(app::App& app) {
  if (app.shell != nullptr) app.shell->request_attention(true);
}

}  // namespace tv
