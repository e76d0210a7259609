#include "shell/bridge.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

namespace tv::shell::bridge {
namespace {

using nlohmann::json;

// ASCII-only string literal: valid JSON and valid JavaScript, whatever the text holds.
std::string literal(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string lower_scheme(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
}

bool outside_scheme(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kOutside = {"http", "https", "mailto", "tel"};
  std::string scheme = lower_scheme(uri);
  return std::find(kOutside.begin(), kOutside.end(), scheme) != kOutside.end();
}

const char* const kPageScript = R"JS((() => {
  if (window.top !== window || window.__TOLLVANE__) return;
  const pending = new Map();
  const listeners = new Map();
  let next = 0;
  document.addEventListener('tollvane:reply', (e) => {
    const text = String(e.detail);
    let reply;
    try {
      reply = JSON.parse(text);
    } catch (err) {
      const id = /^\{"id":(\d+),/.exec(text);
      if (!id) return;
      reply = { id: Number(id[1]), err: String(err && err.message || err) };
    }
    const waiter = pending.get(reply.id);
    if (!waiter) return;
    pending.delete(reply.id);
    if ('ok' in reply) waiter.resolve(reply.ok); else waiter.reject(reply.err);
  });
  function invoke(cmd, args) {
    const id = ++next;
    const text = JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args });
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent('tollvane:invoke', { detail: text }));
    });
  }
  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, set = new Set());
    const entry = (record) => handler(record);
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }
  function emit(event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (err) { return; }
    for (const entry of [...set]) {
      try { entry({ event, payload }); } catch (err) { console.error(err); }
    }
  }
  Object.defineProperty(window, '__TOLLVANE__', {
    value: Object.freeze({ invoke, listen, __emit: emit }),
  });
})();)JS";

const char* const kRelayScript = R"JS((() => {
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.tollvane;
  const answer = (text) => document.dispatchEvent(new CustomEvent('tollvane:reply', { detail: text }));
  document.addEventListener('tollvane:invoke', (e) => {
    const text = String(e.detail);
    handler.postMessage(text).then((reply) => {
      if (typeof reply !== 'string') throw new Error('no reply');
      answer(reply);
    }).catch((err) => {
      const id = /^\{"id":(\d+),/.exec(text);
      if (id) answer(JSON.stringify({ id: Number(id[1]), err: String(err && err.message || err) }));
    });
  });
})();)JS";

}  // namespace

Result<CommandMessage> parse_command(std::string_view text) {
  json message = json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("invalid command message");
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_unsigned()) return fail("invalid command message");
  if (cmd == message.end() || !cmd->is_string()) return fail("invalid command message");
  auto args = message.find("args");
  CommandMessage out;
  out.id = id->get<std::uint64_t>();
  out.name = cmd->get<std::string>();
  out.args_json = args == message.end() ? "{}" : args->dump(-1, ' ', false, json::error_handler_t::replace);
  return out;
}

std::string reply_text(std::uint64_t id, const CommandResult& result) {
  std::string head = "{\"id\":" + std::to_string(id);
  if (!result.ok) return head + ",\"err\":" + literal(result.text) + "}";
  return head + ",\"ok\":" + (result.text.empty() ? std::string("null") : result.text) + "}";
}

std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string marker = std::string("window.") + kMarker;
  return marker + "&&" + marker + ".__emit(" + literal(event) + "," + literal(payload_json) + ")";
}

bool is_app_uri(std::string_view uri) {
  std::string_view origin = kAppOrigin;
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

bool navigation_allowed(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

bool opens_outside(const LinkClick& click) {
  if (!click.link_clicked || click.button > 1 || click.alt_or_meta) return false;
  if (!click.new_window && !click.ctrl && !click.shift) return false;
  return outside_scheme(click.uri);
}

const char* page_script() { return kPageScript; }
const char* relay_script() { return kRelayScript; }

}  // namespace tv::shell::bridge
