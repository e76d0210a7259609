#pragma once
// The running app on the fake shell, its main loop on a thread of its own, so that the jobs
// can ask the main window and post notifications as in the running app.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/sessions.h"
#include "support/app_fixture.h"

namespace tv::test {

using Json = nlohmann::ordered_json;

class ShellAppTest : public RunningAppTest {
 protected:
  void prepare(Config& config) override { config.machineName = "pc1"; }
  shell::FakeAnswers answers() override {
    shell::FakeAnswers a;
    a.state.focused = false;
    return a;
  }

  void set_focused(bool focused) {
    shell::FakeAnswers a;
    a.state.focused = focused;
    shell_->set_answers(a);
  }

  // Waits until everything posted to the main loop so far has run.
  void settle() { on_main([] { return true; }); }

  std::vector<shell::Notice> notices() {
    settle();
    return shell_->record().notifications;
  }

  std::size_t attention_requests() {
    std::size_t n = 0;
    for (const auto& op : shell_->record().window_ops) n += op == "attention on" ? 1 : 0;
    return n;
  }

  std::vector<shell::Emitted> events_named(const std::string& name) {
    std::vector<shell::Emitted> out;
    for (const auto& e : shell_->record().events) {
      if (e.event == name) out.push_back(e);
    }
    return out;
  }

  void configure(const std::function<void(Config&)>& change) { change(*core().config.lock()); }

  static Adventurer& session_in(SessionList& list, const std::string& sid) {
    return list.items[find_or_create_session(list, "claude", sid, "/w/proj")];
  }

  Adventurer session(const std::string& sid) {
    auto list = core().sessions.lock();
    for (const auto& s : list->items) {
      if (s.id == sid) return s;
    }
    ADD_FAILURE() << "no session " << sid;
    return {};
  }
};

}  // namespace tv::test
