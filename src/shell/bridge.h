#pragma once
// The page side of the shell: the scripts injected into the app page, the messages that carry
// commands and replies, the event script, and which addresses the web view may show or open.
// Free of any toolkit type so that it can be tested without a display.
//
// What the page sees (top frame of the app origin only): a frozen object window.__TOLLVANE__ with
//   invoke(cmd, args) -> Promise: resolves with the command's JSON value, rejects with its error
//                                 text (a string); args left out are sent as {}.
//   listen(event, handler) -> Promise<unlisten>: handler({event, payload}) for each event.
// Underneath, invoke raises the DOM event "tollvane:invoke" whose detail is the request text
// {"id":n,"cmd":...,"args":...}; a relay script in an isolated script world, the only holder of
// the message handler, posts it to the native side and raises "tollvane:reply" with the reply
// text {"id":n,"ok":value} or {"id":n,"err":text}. Events arrive as a call on the marker: of
// __emitValue(event, payload) with the payload written in the script itself when its text is
// JSON a script reads as the same value, else of __emit(event, payload text).
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/shell.h"

namespace tv::shell::bridge {

inline constexpr const char* kMarker = "__TOLLVANE__";
inline constexpr const char* kScriptWorld = "tollvane";
inline constexpr const char* kMessageHandler = "tollvane";
inline constexpr const char* kScheme = "tollvane";

struct CommandMessage {
  std::uint64_t id = 0;
  std::string name;
  std::string args_json;
};

// A request text of the relay script.
Result<CommandMessage> parse_command(std::string_view text);
// The reply text for the request `id`.
std::string reply_text(std::uint64_t id, const CommandResult& result);
// A script that hands one event to the page's listeners: the event as a string literal, the
// payload as it is when it reads as the same value there, else as a string literal.
std::string emit_script(std::string_view event, std::string_view payload_json);

// The app page and its files.
bool is_app_uri(std::string_view uri);
// Where the web view may navigate: the app origin and the empty documents of frames.
bool navigation_allowed(std::string_view uri);

struct LinkClick {
  std::string uri;
  bool new_window = false;  // target "_blank"
  unsigned button = 0;      // 0 for the keyboard, 1 for the main button
  bool ctrl = false;
  bool shift = false;
  bool alt_or_meta = false;
  bool link_clicked = false;  // by the user, on a link
};
// A clicked link that the desktop's default handler opens: a user's main-button click aimed at
// a new window (or with Ctrl or Shift), without Alt or Meta, to http, https, mailto or tel.
bool opens_outside(const LinkClick& click);

// Top frame, main world: defines the marker.
const char* page_script();
// Top frame, the isolated world kScriptWorld: relays requests to the message handler.
const char* relay_script();

}  // namespace tv::shell::bridge
