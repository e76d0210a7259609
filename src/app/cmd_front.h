#pragma once
// Commands that reach outside the window: bringing a session's own window to the front, typing
// into an agent's terminal, and opening the allowed links.
#include "app/dispatch.h"
#include "term/front.h"

namespace tv::app {

// focus_session {sessionId} → "window" | "tab" | "window-tab"; asynchronous.
Answer cmd_focus_session(App& app, const CommandCall& call);
// session_type {sessionId, text, key?} → null; asynchronous.
Answer cmd_session_type(App& app, const CommandCall& call);
// open_url {url} → null; asynchronous: it waits for the opener to hand the link on.
Answer cmd_open_url(App& app, const CommandCall& call);

// The app's in-app terminals as the front and typing operations see them.
term::InAppTerms in_app_terms(App& app);

}  // namespace tv::app
