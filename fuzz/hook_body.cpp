// The body of a hook call as the endpoint reads it, and what the intake and the request
// analysis make of it: the plain events, a permission request and a question, for a Claude
// Code and a Codex sender.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/core.h"
#include "core/journal.h"
#include "core/json_fields.h"
#include "fuzz_support.h"
#include "gate/analysis.h"
#include "gate/pending.h"
#include "gate/quarn.h"

namespace {

using Json = nlohmann::ordered_json;

void analyse(const Json& payload) {
  std::string tool = tv::string_or_empty(payload, "tool_name");
  Json input = payload.is_object() ? payload.value("tool_input", Json()) : Json();
  Json suggestions = payload.is_object() ? payload.value("permission_suggestions", Json()) : Json();
  (void)tv::gate::split_mcp_tool(tool);
  (void)tv::gate::tool_summary(tool, input);
  (void)tv::gate::suggestion_label(suggestions);
  (void)tv::gate::has_grave_risk(tv::gate::classify_risks(tool, input, tv::string_or_empty(payload, "cwd")));
  (void)tv::gate::describe_request(tool, input);
  (void)tv::gate::question_card_from(input);
}

void take(tv::SessionList& list, tv::Journal& journal, const char* agent, const Json& payload) {
  std::string event = tv::string_or_empty(payload, "hook_event_name");
  (void)tv::take_hook_event(list, agent, event, payload);
  if (tv::string_or_empty(payload, "tool_name") == "AskUserQuestion") {
    (void)tv::gate::take_question(list, agent, payload, 7);
  } else {
    (void)tv::gate::take_permission_request(list, journal, agent, payload, 8);
  }
  (void)tv::take_hook_event(list, agent, event, payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(tv::fuzz::as_text(data, size));
  Json payload = Json::parse(body, nullptr, false);
  if (payload.is_discarded()) return 0;
  analyse(payload);
  tv::SessionList list;
  list.machine = "pc1";
  tv::Journal journal;
  journal.path = tv::fuzz::scratch_dir() / "journal.jsonl";
  for (const char* agent : {"claude", "codex"}) take(list, journal, agent, payload);
  std::filesystem::remove(journal.path);
  return 0;
}
