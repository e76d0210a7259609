#pragma once
// The links the page may open outside the app: pages of the code host and of the product's
// home page, the agents' download pages, and the desktop app's conversation links. Everything
// else is refused before any program runs.
#include <string_view>

#include "platform/result.h"

namespace tv::term {

inline constexpr std::string_view kLinkRefused = "GitHub·톨바네 홈페이지·Claude 앱 대화 주소만 열 수 있어요";

// Whether the whole address, compared byte for byte, is one of the allowed forms.
bool link_allowed(std::string_view url);

// Hands an allowed address to the desktop's opener (xdg-open on PATH, started with the address
// as its one argument, no shell) and answers its failure when it ends with one; it does not
// wait for the browser. Refused addresses answer kLinkRefused and start nothing, and so do the
// desktop app's links where no program takes them.
Status open_allowed_link(std::string_view url);

}  // namespace tv::term
