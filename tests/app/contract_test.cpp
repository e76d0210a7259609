// The native half of the bridge contract: the policy, the command and event names and the keys
// of each record the page reads, built from the code that sends them and compared with the
// committed web/src/bridge/contract.json. TOLLVANE_WRITE_CONTRACT=1 writes the file instead.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/cmd_ledger.h"
#include "app/dispatch.h"
#include "app/quit.h"
#include "app/updater.h"
#include "chat/registry.h"
#include "chat/transcript.h"
#include "core/adventurer.h"
#include "core/events.h"
#include "core/journal.h"
#include "core/prefs.h"
#include "core/programs.h"
#include "gate/codex.h"
#include "gate/hook_status.h"
#include "gate/notify_fixture.h"
#include "platform/platform.h"
#include "remote/pairing.h"
#include "shell/file_drop.h"
#include "team/feeds.h"
#include "team/team_state.h"
#include "term/focus.h"
#include "term/pty.h"
#include "ui/app_context.h"
#include "usage/cost.h"
#include "usage/diary.h"
#include "usage/limits.h"
#include "views/board.h"
#include "views/graph.h"
#include "views/recent.h"
#include "views/review.h"
#include "views/timeline.h"
#include "workshop/overview.h"

namespace tv::test {
namespace {

using Json = nlohmann::ordered_json;
using Records = std::map<std::string, std::vector<std::string>>;

// The path comes from a macro set at build time. The test reads this file, or overwrites it in
// write mode.
const char* const kContractFile = TOLLVANE_CONTRACT_FILE;

// Takes the list by value, so a caller can move its own in and a list passed by copy stays as it
// was.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Sorted, so moving a field within a serialiser does not change the contract; only adding,
// dropping or renaming a key does.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return sorted(std::move(keys));
}

// Every optional part filled and every list holding one item, so that every key is written.
Adventurer full_adventurer() {
  Adventurer s;
  s.id = "s1";
  s.tool = "Bash";
  s.note = "note";
  s.contextPct = 12.5;
  s.model = "model";
  s.memMb = 100;
  s.hostId = "host";
  s.term = 1;
  s.chat = 2;
  PendingAsk ask;
  ask.alwaysLabel = "label";
  ask.risks = {"network"};
  ask.detail = {DetailItem{"label", "text", true}};
  // One ask with one detail item, because records() reads the keys of PendingAsk and DetailItem
  // from index 0 of these lists. The same holds for companions, the question's items and options,
  // and goals.
  s.pending = {ask};
  s.companions = {Companion{"c1", "kind", std::string("Read"), false, 1}};
  QuestionItem item{"question", "header", {QuestionOption{"label", "description"}}, false};
  s.question = QuestionCard{"text", {"option"}, 7, {item}, 1, Json()};
  s.goals = {Goal{"g1", "text", "open"}};
  return s;
}

// The values follow the order of Entry's fields, so a field added or moved there has to be matched
// here. What the values are does not matter, since only key names reach the contract.
Entry full_entry() {
  return Entry{1, "s1", "name", "/w", "decision", "Bash", "ls", "allow", "app", 10};
}

// The account is left at its defaults; it is there so that records() finds an item to read
// HookAccount from.
gate::HookStatus full_hook_status() {
  gate::HookStatus status;
  status.backupPath = "/b";
  status.error = "error";
  status.accounts = {gate::AccountHookStatus{}};
  return status;
}

gate::CodexStatus full_codex_status() {
  gate::CodexStatus status;
  status.error = "error";
  return status;
}

app::UpdateStatus full_update_status() {
  app::UpdateStatus status;
  status.available = "2.0.0";
  status.notes = "notes";
  status.error = "error";
  return status;
}

// Names only some fields and leaves the rest at their defaults. A new optional field belongs here
// too if its key is written only when it has a value.
chat::ChatInfo full_chat_info() {
  chat::ChatInfo info;
  info.pid = 1;
  info.exited = 2;
  info.activity = "activity";
  info.error = "error";
  info.forkedFrom = "s0";
  info.approvalPolicy = "on-request";
  return info;
}

// records() looks this entry up again under the key "a", so the two names have to agree. Both
// windows are filled, and the LimitWindow keys are taken from fiveHour.
usage::LimitsMap full_limits() {
  return {{"a", RateLimits{LimitWindow{1, 2}, LimitWindow{3, 4}, 5.0, 6.0, 7.0, 8}}};
}

LedgerStats full_ledger() {
  LedgerStats stats;
  stats.recent = {full_entry()};
  return stats;
}

// One row in each list, from which ModelCost and NamedCost get their keys.
CostSummary full_cost() {
  CostSummary cost;
  cost.byModel = {{"Sonnet 4", 1.0, 1450}};
  cost.byProject = {{"shop", 1450}};
  return cost;
}

// The serialiser returns text, so it is parsed back to reach the keys. A default lane and event
// are enough, because their keys are read and not their values.
Json full_timeline() {
  views::TimelineResult r;
  r.lanes.push_back(views::TimelineLane{});
  r.events.push_back(views::TimelineEvent{});
  return Json::parse(views::timeline_json(r));
}

Json full_diary() {
  usage::DiarySummary s;
  s.days.push_back(usage::Day{});
  return Json::parse(usage::diary_summary_json(s));
}

// A board with one of every record it holds.
Json full_board() {
  views::BoardSnapshot snapshot;
  // The branch carries a CiSummary because records() takes the CiSummary keys from the ci of the
  // first branch.
  snapshot.branches.push_back({.name = "main", .ci = views::CiSummary{}});
  snapshot.prs.push_back(views::PullRequest{});
  views::BoardResult result;
  result.repos.push_back({.root = "/r", .name = "r"});
  result.sessions.push_back({.id = "s"});
  result.board = snapshot;
  return views::board_result_json(result);
}

// A feed reply with one delivery state in it.
Json full_team_feed() {
  Core core(platform::temp_dir(), config_defaults(), Journal{});
  // The lock lives in a temporary that ends with this statement, so it is released before
  // team_feed runs. The state has an error text so that the optional part is filled as well.
  core.sentStates.lock()->emplace("rid", SentState{false, std::string("err")});
  return team::team_feed(core, "member", "session");
}

// A team state with one member whose snapshot fills every list the state keeps (the round
// empties msgs and feeds before it stores a state).
Json full_team_state() {
  Snapshot snap;
  snap.sessions = {SessionSnap{}};
  // records() reads the stamina entry back under this same name, so a change here has to be made
  // there too.
  snap.stamina = {{"기본", StaminaSnap{}}};
  snap.approvers = {"A"};
  snap.asks = {RemoteAsk{.key = "k"}};
  snap.decisions = {RemoteDecision{}};
  snap.talkers = {"T"};
  RemoteAck ack;
  // Set on a named object because err is the one part that must be filled; the other fields keep
  // their defaults.
  ack.err = "e";
  snap.acks = {ack};
  snap.watch = {RemoteWatch{}};
  snap.pk = "P";
  snap.sig = "S";
  TeamState state;
  state.members = {MemberView{.snapshot = snap}};
  auto text = team::team_state_json(state);
  return text.ok() ? Json::parse(*text) : Json();
}

// Runs each sample through the serialiser the program itself uses, then collects the keys of the
// object and of the first item in each nested list. Each list indexed with [0] must therefore hold
// an item. The welcome-back payload is passed in because it comes from an event and not from a
// sample. The result is a sorted map, so the order of the rows below does not affect the contract.
Records records(const Json& welcome_back) {
  const Json board = full_board();
  Json timeline = full_timeline();
  Json diary = full_diary();
  Json adventurer = adventurer_json(full_adventurer());
  Json hooks = gate::hook_status_json(full_hook_status());
  // Refers into adventurer. ordered_json keeps an object's members in a vector, so adding a key to
  // adventurer while this is in use could leave the reference dangling.
  const Json& question = adventurer["question"];
  views::GraphResult full_graph{.nodes = {views::GraphNode{}}, .turns = {views::GraphTurn{}}};
  Json graph = views::graph_result_json(full_graph);
  views::ChangesResult full_changes;
  // One file with one hunk with one line, since GitFile, DiffHunk and DiffLine are each read from
  // index 0 of the level above.
  full_changes.git = views::GitReview{.files = {views::DiffFile{.hunks = {views::DiffHunk{.lines = {views::DiffLine{}}}}}}};
  full_changes.turns = {views::ReviewTurn{.edits = {views::ReviewEdit{}}}};
  Json changes = views::changes_json(full_changes);
  remote::PhoneStatus full_phone;
  full_phone.phones.push_back(remote::PhoneEntry{});
  Json phone = Json::parse(remote::phone_status_json(full_phone));
  Json team_feed = full_team_feed();
  Json team = full_team_state();
  // The lists set on the snapshot are read straight from the member, because the written form has
  // them at the member's own level.
  const Json& member = team["members"][0];
  // The names on the left are the contract's and can differ from the C++ types: JournalEntry is
  // written from Entry, TurnEdit from ReviewEdit, GitChanges from GitReview and GitFile from
  // DiffFile.
  return {
      {"Adventurer", keys_of(adventurer)},
      {"PendingAsk", keys_of(adventurer["pending"][0])},
      {"DetailItem", keys_of(adventurer["pending"][0]["detail"][0])},
      {"Companion", keys_of(adventurer["companions"][0])},
      {"QuestionCard", keys_of(question)},
      {"QuestionItem", keys_of(question["items"][0])},
      {"QuestionOption", keys_of(question["items"][0]["options"][0])},
      {"Goal", keys_of(adventurer["goals"][0])},
      {"StateSnapshot", keys_of(Json::parse(state_snapshot_json({full_adventurer()})))},
      {"Prefs", keys_of(prefs_json(Prefs{}))},
      {"HookStatus", keys_of(hooks)},
      {"HookAccount", keys_of(hooks["accounts"][0])},
      {"CliStatus", keys_of(cli_status())},
      {"CodexStatus", keys_of(gate::codex_status_json(full_codex_status()))},
      {"LedgerStats", keys_of(app::ledger_json(full_ledger()))},
      {"JournalEntry", keys_of(Json::parse(entry_to_json(full_entry())))},
      {"UpdateStatus", keys_of(app::update_status_json(full_update_status()))},
      {"ChatInfo", keys_of(chat::chat_info_json(full_chat_info()))},
      {"TranscriptPage", keys_of(chat::transcript_page_json(chat::TranscriptPage{}))},
      {"Msg", keys_of(chat::msg_json(chat::Msg{}))},
      {"QuitCheck", keys_of(Json::parse(app::quit_check_json(app::QuitCheck{})))},
      {"WelcomeBack", keys_of(welcome_back)},
      {"TermInfo", keys_of(term::term_info(term::Term{}))},
      {"Workshop", keys_of(workshop::workshop_json(workshop::Workshop{}))},
      {"AgentDef", keys_of(workshop::agent_json(workshop::AgentDef{}))},
      {"McpEntry", keys_of(workshop::mcp_json(workshop::McpEntry{}))},
      {"SkillEntry", keys_of(workshop::skill_json(workshop::SkillEntry{}))},
      {"TimelineResult", keys_of(timeline)},
      {"TimelineLane", keys_of(timeline["lanes"][0])},
      {"TimelineEvent", keys_of(timeline["events"][0])},
      {"TimelineSummary", keys_of(timeline["summary"])},
      {"DiarySummary", keys_of(diary)},
      {"DiaryDay", keys_of(diary["days"][0])},
      {"DiaryTotals", keys_of(diary["totals"])},
      {"BoardResult", keys_of(board)},
      {"RepoSummary", keys_of(board["repos"][0])},
      {"BoardSession", keys_of(board["sessions"][0])},
      {"BoardSnapshot", keys_of(board["board"])},
      {"BranchRow", keys_of(board["board"]["branches"][0])},
      {"PullRequest", keys_of(board["board"]["prs"][0])},
      {"CiSummary", keys_of(board["board"]["branches"][0]["ci"])},
      {"RecentSession", keys_of(views::recent_sessions_json({views::RecentSession{}})[0])},
      {"RateLimits", keys_of(Json::parse(usage::write_limits(full_limits()))["a"])},
      {"LimitWindow", keys_of(Json::parse(usage::write_limits(full_limits()))["a"]["fiveHour"])},
      {"CostSummary", keys_of(usage::cost_summary_json(full_cost()))},
      {"ModelCost", keys_of(usage::cost_summary_json(full_cost())["byModel"][0])},
      {"NamedCost", keys_of(usage::cost_summary_json(full_cost())["byProject"][0])},
      {"GraphResult", keys_of(graph)},
      {"GraphNode", keys_of(graph["nodes"][0])},
      {"GraphTurn", keys_of(graph["turns"][0])},
      {"ChangesResult", keys_of(changes)},
      {"ReviewTurn", keys_of(changes["turns"][0])},
      {"TurnEdit", keys_of(changes["turns"][0]["edits"][0])},
      {"GitChanges", keys_of(changes["git"])},
      {"GitFile", keys_of(changes["git"]["files"][0])},
      {"DiffHunk", keys_of(changes["git"]["files"][0]["hunks"][0])},
      {"DiffLine", keys_of(changes["git"]["files"][0]["hunks"][0]["lines"][0])},
      {"PhoneStatus", keys_of(phone)},
      {"PhoneEntry", keys_of(phone["phones"][0])},
      {"PhonePairing", keys_of(Json::parse(remote::pairing_shown_json(remote::PairingShown{})))},
      {"TeamFeed", keys_of(team_feed)},
      {"SentState", keys_of(team_feed["sent"][0])},
      {"TeamState", keys_of(team)},
      {"MemberView", keys_of(member)},
      {"SessionSnap", keys_of(member["sessions"][0])},
      {"StaminaSnap", keys_of(member["stamina"]["기본"])},
      {"RemoteAsk", keys_of(member["asks"][0])},
      {"RemoteDecision", keys_of(member["decisions"][0])},
      {"RemoteAck", keys_of(member["acks"][0])},
      {"RemoteWatch", keys_of(member["watch"][0])},
  };
}

// Builds the whole document in the order policy, commands, events, records. ordered_json keeps
// insertion order and the test compares exact text, so the order of these assignments is part of
// the contract. Commands and events are sorted, which leaves the order of the command table and of
// kEvents free.
Json native_contract(const Json& welcome_back) {
  std::vector<std::string> commands;
  for (const app::Command& c : app::command_table()) commands.emplace_back(c.name);
  std::vector<std::string> events(kEvents.begin(), kEvents.end());
  events.emplace_back(shell::kFileDropEvent);  // the window module's own, outside core
  Json contract = Json::object();
  contract["policy"] = ui::kContentSecurityPolicy;
  contract["commands"] = sorted(std::move(commands));
  contract["events"] = sorted(std::move(events));
  contract["records"] = Json::object();
  for (const auto& [name, keys] : records(welcome_back)) contract["records"][name] = keys;
  return contract;
}

// Used both to write the file and to compare with it, so the indent of two and the final newline
// match the committed bytes.
std::string contract_text(const Json& contract) { return contract.dump(2) + "\n"; }

// Gives "a, b" for a and b, and an empty string for no names.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Accepts input of the wrong shape, since the file may have been edited by hand. Anything but an
// array counts as no names, and an item that is not a string appears as its JSON text, so the
// result is a reported difference and not an exception.
std::vector<std::string> names_in(const Json& list) {
  std::vector<std::string> names;
  if (list.is_array()) {
    for (const Json& item : list) names.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  }
  return names;
}

// "only native: …; only in the file: …" for two name lists, empty when they hold the same.
std::string list_difference(const std::vector<std::string>& native, const std::vector<std::string>& file) {
  // set_difference needs sorted ranges, which the sets provide. With native a, b and file b, c the
  // result is "only native: [a]; only in the file: [c]".
  std::set<std::string> a(native.begin(), native.end());
  std::set<std::string> b(file.begin(), file.end());
  std::vector<std::string> only_native;
  std::vector<std::string> only_file;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only_native));
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(only_file));
  // The sets are equal here, so the original vectors decide whether the lists really match.
  if (only_native.empty() && only_file.empty()) return native == file ? "" : "same names, other order";
  return "only native: [" + joined(only_native) + "]; only in the file: [" + joined(only_file) + "]";
}

// One line per part that differs.
std::string contract_difference(const Json& native, const Json& file) {
  std::string out;
  // Adds nothing for an empty difference, so the calls below can pass every result on without
  // checking it first.
  auto line = [&](const std::string& part, const std::string& what) {
    if (!what.empty()) out += "  " + part + ": " + what + "\n";
  };
  // A missing policy reads as null and so counts as different. The file must hold a JSON object,
  // because value() throws on any other kind.
  if (native["policy"] != file.value("policy", Json())) {
    line("policy", "native " + native["policy"].dump() + ", in the file " + file.value("policy", Json()).dump());
  }
  line("commands", list_difference(names_in(native["commands"]), names_in(file.value("commands", Json()))));
  line("events", list_difference(names_in(native["events"]), names_in(file.value("events", Json()))));
  Json file_records = file.value("records", Json::object());
  // If the file's records are not an object, they count as an empty list and all native records
  // are reported as only native.
  std::vector<std::string> file_names = file_records.is_object() ? keys_of(file_records) : std::vector<std::string>{};
  line("records", list_difference(keys_of(native["records"]), file_names));
  for (const auto& item : native["records"].items()) {
    // A record the file lacks has already been named on the "records" line above, so its keys are
    // not listed again.
    if (!file_records.is_object() || !file_records.contains(item.key())) continue;
    line("record " + item.key(), list_difference(names_in(item.value()), names_in(file_records[item.key()])));
  }
  // Reached when all names agree but the text does not, for example when the records stand in
  // another order in the file: the comparisons above sort the record names and so do not see it.
  if (out.empty() && contract_text(native) != contract_text(file)) out = "  the same names, written otherwise\n";
  return out;
}

class ContractTest : public ShellAppTest {
 protected:
  // DISPLAY has to be gone before the base class sets up, so that nothing started there finds one.
  void SetUp() override {
    tv::platform::unset_env("DISPLAY");
    ShellAppTest::SetUp();
  }

  // The payload of quarn://welcome-back as the presence watcher sends it on coming back.
  Json welcome_back_payload() {
    {
      // The inner block ends the lock on the session list before idle_step runs, so the lock is
      // not held during the steps.
      auto list = core().sessions.lock();
      PendingAsk ask;
      ask.reqId = 1;
      session_in(*list, "s1").pending.push_back(std::move(ask));
    }
    // Carries what the first step noted over to the second, so both calls must be given the same
    // object.
    Locked<term::AwayState> away;
    // The first step reports an idle value of 600 and the second reports 0 at a later time. That
    // drop is the return that sends the event.
    term::idle_step(app(), away, 600, 1'600'000);
    term::idle_step(app(), away, 0, 1'605'000);
    auto sent = events_named(std::string(kWelcomeBackEvent));
    // Without an event the result is null, which the test's first assertion catches.
    return sent.empty() ? Json() : Json::parse(sent.front().payload);
  }
};

TEST_F(ContractTest, NativeSideMatchesTheCommittedContract) {
  Json welcome_back = welcome_back_payload();
  // Stops before a missing payload could enter the contract as a record without keys, or be
  // written to the file in write mode.
  ASSERT_TRUE(welcome_back.is_object()) << "no welcome-back event was sent";
  Json native = native_contract(welcome_back);
  // Only the exact value "1" writes; unset or any other value compares. The run then returns
  // without reading the file, so it passes whatever the file held before.
  if (platform::env("TOLLVANE_WRITE_CONTRACT") == std::optional<std::string>("1")) {
    std::string path = kContractFile;
    Status written = platform::write_file_atomic(path, path + ".tmp", contract_text(native));
    ASSERT_TRUE(written) << written.error();
    return;
  }
  auto text = platform::read_file(kContractFile);
  ASSERT_TRUE(text) << text.error();
  // The last argument turns off exceptions: broken JSON comes back as a discarded value, which the
  // next line reports together with the path.
  Json file = Json::parse(*text, nullptr, false);
  ASSERT_FALSE(file.is_discarded()) << kContractFile << " is not JSON";
  // Compares raw text, so spacing, order and the final newline count as well as the names. The
  // parsed file is used only to explain the failure.
  if (contract_text(native) != *text) {
    ADD_FAILURE() << kContractFile << " differs from the native side:\n"
                  << contract_difference(native, file)
                  << "After a deliberate change: TOLLVANE_WRITE_CONTRACT=1 ctest --preset debug -R ContractTest";
  }
}

}  // namespace
}  // namespace tv::test
