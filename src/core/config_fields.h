/*
 * Walks a settings record and hands the visitor each key together with a reference to the member
 * it names. The visitor must accept the type of every member of that record. Nested team and phone
 * settings arrive as whole optionals; the writer in config_text.cpp enters them by calling
 * visit_fields again on the contained record.
 */
#pragma once
// The keys of each settings record in file order, shared by the reader and the pretty writer.
#include <concepts>
#include <type_traits>

#include "core/config.h"

namespace tv {

// bool satisfies std::integral, so it is shut out here to keep flags from being handled as
// numbers.
template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

// C is deduced as const for a const record, so one body serves both reading and filling.
template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, TeamCfg>
void visit_fields(C& team, Visit&& visit) {
  visit("relay", team.relay);
  visit("code", team.code);
  visit("displayName", team.displayName);
  visit("shareFolders", team.shareFolders);
  visit("memberId", team.memberId);
  visit("signSeed", team.signSeed);
  visit("pins", team.pins);
  visit("approvers", team.approvers);
  visit("talkers", team.talkers);
}

template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, PhoneCfg>
void visit_fields(C& phone, Visit&& visit) {
  visit("code", phone.code);
  visit("relay", phone.relay);
  visit("vapid", phone.vapid);
  visit("approve", phone.approve);
  visit("push", phone.push);
  visit("member", phone.member);
  visit("created", phone.created);
}

// The order of the calls is the order of the keys in the written file. A member of Config without
// a line here is never written by config_to_text, although operator== still compares it.
template <class C, class Visit>
  requires std::same_as<std::remove_const_t<C>, Config>
void visit_fields(C& c, Visit&& visit) {
  visit("port", c.port);
  visit("token", c.token);
  visit("waitSecs", c.waitSecs);
  visit("waitV2", c.waitV2);
  visit("notify", c.notify);
  visit("notifyDone", c.notifyDone);
  visit("alwaysOnTop", c.alwaysOnTop);
  visit("mini", c.mini);
  visit("budgetKrw", c.budgetKrw);
  visit("budgetAlerted", c.budgetAlerted);
  visit("hooksWanted", c.hooksWanted);
  visit("statuslineWanted", c.statuslineWanted);
  visit("extraClaudeDirs", c.extraClaudeDirs);
  visit("hiddenClaudeDirs", c.hiddenClaudeDirs);
  visit("machineName", c.machineName);
  visit("themeId", c.themeId);
  visit("posterAuto", c.posterAuto);
  visit("themeChosen", c.themeChosen);
  visit("memberId", c.memberId);
  visit("team", c.team);
  visit("phone", c.phone);
  visit("sleepIdleMin", c.sleepIdleMin);
  visit("guideSeen", c.guideSeen);
  visit("quietUntil", c.quietUntil);
  visit("quietHours", c.quietHours);
  visit("codexWanted", c.codexWanted);
  visit("signKey", c.signKey);
  visit("win", c.win);
  visit("trayHintShown", c.trayHintShown);
  visit("uiScale", c.uiScale);
  visit("motion", c.motion);
  visit("look", c.look);
  visit("autoUpdate", c.autoUpdate);
}

}  // namespace tv
