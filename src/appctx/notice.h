#pragma once
// The desktop notice and the attention request, and the court style of their words: shared by
// the notifications and the presence watcher.
#include <string>
#include <string_view>

#include "appctx/app.h"

namespace tv {

// A theme whose id begins with "joseon" speaks in the court style.
bool court_style(std::string_view theme_id);
bool court_style(Core& core);

// The notification daemon reads bodies as markup: "&", "<", ">" and quotes of a text from
// outside are escaped, so that it shows as written.
std::string notice_markup_escaped(std::string_view text);
// Through the window shell on its main loop; the outcome is not looked at.
void show_notice(app::App& app, std::string title, std::string body);
// Asks for the user's attention on the main window, when there is a shell.
void request_attention(app::App& app);

}  // namespace tv
