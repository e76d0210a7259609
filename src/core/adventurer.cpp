#include "core/adventurer.h"

#include <cmath>

namespace tv {
namespace {

using Json = nlohmann::ordered_json;

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json strings_json(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

Json pending_json(const std::vector<PendingAsk>& asks) {
  Json out = Json::array();
  for (const auto& ask : asks) {
    Json item = Json::object();
    item["reqId"] = ask.reqId;
    item["tool"] = ask.tool;
    item["summary"] = ask.summary;
    item["since"] = ask.since;
    item["alwaysLabel"] = optional_json(ask.alwaysLabel);
    item["risks"] = strings_json(ask.risks);
    item["priorAllows"] = ask.priorAllows;
    item["priorDenies"] = ask.priorDenies;
    item["suggestAlways"] = ask.suggestAlways;
    item["detail"] = detail_items_json(ask.detail);
    out.push_back(std::move(item));
  }
  return out;
}

Json companions_json(const std::vector<Companion>& companions) {
  Json out = Json::array();
  for (const auto& c : companions) {
    Json item = Json::object();
    item["id"] = c.id;
    item["kind"] = c.kind;
    item["tool"] = optional_json(c.tool);
    item["done"] = c.done;
    item["since"] = c.since;
    out.push_back(std::move(item));
  }
  return out;
}

Json question_json(const std::optional<QuestionCard>& card) {
  if (!card) return nullptr;
  Json out = Json::object();
  out["text"] = card->text;
  out["options"] = strings_json(card->options);
  out["reqId"] = optional_json(card->reqId);
  out["items"] = question_items_json(card->items);
  out["since"] = card->since;
  return out;
}

}  // namespace

const char* status_word(SessionStatus status) {
  switch (status) {
    case SessionStatus::entering: return "entering";
    case SessionStatus::idle: return "idle";
    case SessionStatus::questing: return "questing";
    case SessionStatus::awaiting: return "awaiting";
    case SessionStatus::returned: return "returned";
    case SessionStatus::injured: return "injured";
    case SessionStatus::leaving: return "leaving";
  }
  return "entering";
}

Json detail_items_json(const std::vector<DetailItem>& items) {
  Json out = Json::array();
  for (const auto& d : items) {
    Json item = Json::object();
    item["label"] = d.label;
    item["text"] = d.text;
    item["code"] = d.code;
    out.push_back(std::move(item));
  }
  return out;
}

Json question_items_json(const std::vector<QuestionItem>& items) {
  Json out = Json::array();
  for (const auto& q : items) {
    Json options = Json::array();
    for (const auto& o : q.options) {
      Json option = Json::object();
      option["label"] = o.label;
      option["description"] = o.description;
      options.push_back(std::move(option));
    }
    Json item = Json::object();
    item["question"] = q.question;
    item["header"] = q.header;
    item["options"] = std::move(options);
    item["multi"] = q.multi;
    out.push_back(std::move(item));
  }
  return out;
}

Json goals_json(const std::vector<Goal>& goals) {
  Json out = Json::array();
  for (const auto& g : goals) {
    Json item = Json::object();
    item["id"] = g.id;
    item["text"] = g.text;
    item["status"] = g.status;
    out.push_back(std::move(item));
  }
  return out;
}

Json adventurer_json(const Adventurer& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["agent"] = s.agent;
  out["account"] = s.account;
  out["machine"] = s.machine;
  out["name"] = s.name;
  out["cwd"] = s.cwd;
  out["status"] = status_word(s.status);
  out["tool"] = optional_json(s.tool);
  out["note"] = optional_json(s.note);
  out["updated"] = s.updated;
  out["pending"] = pending_json(s.pending);
  out["terminalWait"] = s.terminalWait;
  out["terminalWhy"] = s.terminalWhy;
  out["costKrw"] = finite_or_null(s.costKrw);
  out["contextPct"] = s.contextPct ? finite_or_null(*s.contextPct) : Json(nullptr);
  out["model"] = optional_json(s.model);
  out["memMb"] = optional_json(s.memMb);
  out["companions"] = companions_json(s.companions);
  out["entry"] = s.entry;
  out["hostId"] = optional_json(s.hostId);
  out["canType"] = s.canType;
  out["question"] = question_json(s.question);
  out["term"] = optional_json(s.term);
  out["chat"] = optional_json(s.chat);
  out["goals"] = goals_json(s.goals);
  out["unseen"] = s.unseen;
  return out;
}

std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string state_snapshot_json(const std::vector<Adventurer>& sessions) {
  Json list = Json::array();
  for (const auto& s : sessions) list.push_back(adventurer_json(s));
  Json out = Json::object();
  out["adventurers"] = std::move(list);
  return compact_json(out);
}

}  // namespace tv
