// tollvane-fake-phone: the fake phone as a program for the window tests.
//
//   tollvane-fake-phone --relay URL --code CODE --pc MEMBER [--member ID] [--name NAME] wait-ask SECS
//     waits until the PC's sealed entry shows a pending item and prints it as one JSON line
//     {"rid","kind","tool","summary","ms","sealed"}: "ms" since the start, "sealed" when the
//     relay's copy does not hold the summary in the clear.
//   tollvane-fake-phone ... decide RID WORD SECS
//     stores the phone's entry with that one decision and waits until the PC acknowledges it;
//     prints the ack. Exit 0 for an ack that is ok, 2 for one that is not, 1 for a failure.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "core/ids.h"
#include "platform/platform.h"
#include "support/fake_phone.h"

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = std::chrono::milliseconds(50);

int usage() {
  std::cerr << "usage: tollvane-fake-phone --relay URL --code CODE --pc MEMBER [--member ID] [--name NAME] "
               "(wait-ask SECS | decide RID WORD SECS)\n";
  return 1;
}

int fail(const std::string& why) {
  std::cerr << "tollvane-fake-phone: " << why << "\n";
  return 1;
}

// Polls the PC's message until `done` accepts it or the time is up.
template <class Done>
int poll_pc(const tv::test::FakePhone& phone, const std::string& pc, int secs, Done done) {
  auto deadline = Clock::now() + std::chrono::seconds(secs);
  std::string last_error;
  while (Clock::now() < deadline) {
    auto message = phone.pc_message(pc);
    if (!message) last_error = message.error();
    if (message && *message) {
      if (auto code = done(**message)) return *code;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return fail("timed out" + (last_error.empty() ? std::string() : ": " + last_error));
}

int wait_ask(const tv::test::FakePhone& phone, const std::string& pc, int secs) {
  auto started = Clock::now();
  return poll_pc(phone, pc, secs, [&](const Json& message) -> std::optional<int> {
    if (!message.contains("asks") || !message["asks"].is_array() || message["asks"].empty()) return std::nullopt;
    long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    const Json& ask = message["asks"][0];
    auto entry = phone.pc_entry(pc);
    std::string summary = ask.value("summary", "");
    bool sealed = entry && *entry && (**entry)["blob"].get<std::string>().find(summary) == std::string::npos;
    Json line = {{"rid", ask["rid"]}, {"kind", ask["kind"]}, {"tool", ask["tool"]}, {"summary", summary},
                 {"ms", ms}, {"sealed", sealed}};
    std::cout << line.dump() << std::endl;
    return 0;
  });
}

int decide(tv::test::FakePhone& phone, const std::string& pc, const std::string& rid, const std::string& word,
           int secs) {
  std::string n = tv::random_hex_id();
  phone.decide(rid, word, n);
  if (tv::Status put = phone.publish(tv::platform::now_ms()); !put) return fail(put.error());
  return poll_pc(phone, pc, secs, [&](const Json& message) -> std::optional<int> {
    if (!message.contains("acks") || !message["acks"].is_array()) return std::nullopt;
    for (const Json& ack : message["acks"]) {
      if (ack.value("n", "") != n) continue;
      std::cout << ack.dump() << std::endl;
      return ack.value("ok", false) ? 0 : 2;
    }
    return std::nullopt;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {{"--member", tv::random_code()}, {"--name", "시험 폰"}};
  int i = 1;
  for (; i + 1 < argc && std::string(argv[i]).starts_with("--"); i += 2) options[argv[i]] = argv[i + 1];
  if (i >= argc || !options.contains("--relay") || !options.contains("--code") || !options.contains("--pc")) {
    return usage();
  }
  auto phone = tv::test::FakePhone::join(options["--relay"], options["--code"], options["--member"]);
  if (!phone) return fail(phone.error());
  phone->name = options["--name"];
  std::string command = argv[i];
  const std::string& pc = options["--pc"];
  if (command == "wait-ask" && i + 1 < argc) return wait_ask(*phone, pc, std::atoi(argv[i + 1]));
  if (command == "decide" && i + 3 < argc) return decide(*phone, pc, argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]));
  return usage();
}
