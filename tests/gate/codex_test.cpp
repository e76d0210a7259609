/*
 * Checks how the application puts its own entries into Codex's hooks.json, takes them out and
 * reports on them. install_codex_hooks and remove_codex_hooks edit the file; codex_hook_state
 * reads it back and counts the trust records in config.toml; review_codex_trust then corrects that
 * status from a state file in a separate data folder. The review works on the status it is given,
 * so the state must be read after the last edit. The tests write config.toml themselves, in the
 * place of Codex.
 */
#include "gate/codex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/scratch_home.h"
#include "core/sign.h"

namespace tv::gate {
namespace {

namespace fs = std::filesystem;

// Nothing here creates a file at this path: the tests install only text that names it.
const fs::path kExe = "/opt/Tollvane/tollvane";
// The path is quoted inside the command, so a folder name with a space stays one word.
const std::string kCommand = "\"/opt/Tollvane/tollvane\" --hook codex";
const std::string kTrustNotice =
    "톨바네가 Codex 연결을 새로 썼어요 — Codex 에서 /hooks 로 '모두 신뢰'를 한 번 더 해 주세요(그 뒤 Codex 소식이 오면 이 "
    "말이 사라져요)";

// A failed stat gives 0, so a missing file fails a comparison with 0600 instead of passing
// unnoticed.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Points PATH and CODEX_HOME away from the real ones, so that a Codex installed on the machine
// can't change a result. The Codex folder itself exists from the start, and that alone makes Codex
// count as found.
class CodexTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    ScratchHomeTest::SetUp();
    // Saved before the changes below, or TearDown would restore the test's own values.
    saved_path_ = platform::env("PATH");
    saved_codex_ = platform::env("CODEX_HOME");
    set_env("PATH", (dir_ / "bin").string());
    unset_env("CODEX_HOME");
    fs::create_directories(codex());
  }

  void TearDown() override {
    restore("PATH", saved_path_);
    restore("CODEX_HOME", saved_codex_);
    ScratchHomeTest::TearDown();
  }

  // None means the variable was not set. It is then unset again, because a variable that is set
  // but empty is a different state.
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      set_env(name, *value);
    } else {
      unset_env(name);
    }
  }

  fs::path codex() const { return home() / ".codex"; }
  fs::path hooks_file() const { return codex() / "hooks.json"; }
  json hooks_json() const { return json::parse(read(hooks_file())); }

  // Counts only names that hooks_backup_name accepts, so hooks.json and the other files in the
  // folder are left out.
  std::size_t backups() const {
    std::size_t n = 0;
    for (const auto& item : fs::directory_iterator(codex())) n += hooks_backup_name(item.path().filename().string()) ? 1 : 0;
    return n;
  }

 private:
  std::optional<std::string> saved_path_;
  std::optional<std::string> saved_codex_;
};

TEST_F(CodexTest, HomeIsCodexHomeOnlyWhenThatFolderExists) {
  // A CODEX_HOME that names no existing folder is ignored in favour of .codex under the home
  // folder.
  set_env("CODEX_HOME", (dir_ / "missing").string());
  EXPECT_EQ(codex_home(), codex());
  fs::create_directories(dir_ / "ch");
  set_env("CODEX_HOME", (dir_ / "ch").string());
  EXPECT_EQ(codex_home(), dir_ / "ch");
}

TEST_F(CodexTest, CodexIsFoundByItsHomeOrAFileOnPath) {
  fs::path absent = dir_ / "nohome";
  EXPECT_TRUE(find_codex_cli(codex()));
  EXPECT_FALSE(find_codex_cli(absent));
  // A directory with a fitting name is no executable, so it must not count. The plain file
  // codex.cmd below does, even though it is empty.
  fs::create_directories(dir_ / "bin" / "codex.exe");
  EXPECT_FALSE(find_codex_cli(absent));
  write(dir_ / "bin" / "codex.cmd", "");
  EXPECT_TRUE(find_codex_cli(absent));
}

TEST_F(CodexTest, FreshInstallWritesNineEventsAndASecondChangesNothing) {
  auto first = install_codex_hooks(codex(), kExe);
  ASSERT_TRUE(first.ok()) << first.error();
  // The inner value is the path of a backup. There was no file before, so there is nothing to copy
  // and it is empty.
  EXPECT_FALSE(*first);
  json hooks = hooks_json()["hooks"];
  ASSERT_EQ(hooks.size(), 9u);
  std::vector<std::string> events;
  // The events are read in file order, which shows that the object keeps the order in which they
  // were written.
  for (const auto& item : hooks.items()) events.push_back(item.key());
  EXPECT_EQ(events.front(), "PermissionRequest");
  EXPECT_EQ(events.back(), "SessionEnd");
  // Whole dumps are compared, so an extra or missing member fails too. This entry has a matcher,
  // the long timeout and no `async`; the Stop entry below has no matcher, a timeout of 10 and
  // `async` set.
  EXPECT_EQ(hooks["PermissionRequest"][0].dump(),
            R"({"matcher":"*","hooks":[{"type":"command","command":"\"/opt/Tollvane/tollvane\" --hook codex",)"
            R"("timeout":86400,"statusMessage":"톨바네","commandWindows":"\"/opt/Tollvane/tollvane\" --hook codex"}]})");
  EXPECT_EQ(hooks["Stop"][0].dump(),
            R"({"hooks":[{"type":"command","command":"\"/opt/Tollvane/tollvane\" --hook codex","timeout":10,)"
            R"("statusMessage":"톨바네","commandWindows":"\"/opt/Tollvane/tollvane\" --hook codex","async":true}]})");
  // A second install with the same executable must leave the file byte for byte as it was and make
  // no backup.
  std::string before = read(hooks_file());
  auto second = install_codex_hooks(codex(), kExe);
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read(hooks_file()), before);
  EXPECT_EQ(backups(), 0u);
}

TEST_F(CodexTest, MovedExecutableIsReplacedInPlaceBesideTheUsersEntries) {
  // The first entry is the user's: it has the `--hook codex` flag but no product name. The second
  // is ours from another place, in capitals, which shows that matching ignores case.
  write(hooks_file(), R"({"model":"x","hooks":{"PermissionRequest":[{"matcher":"Bash","hooks":[
      {"type":"command","command":"~/my-hook --hook codex"},
      {"type":"command","command":"\"/OLD/HEMLAR/TOLLVANE\" --HOOK CODEX","timeout":1}]}]}})");
  auto done = install_codex_hooks(codex(), kExe);
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_TRUE(*done);
  EXPECT_TRUE(fs::exists(**done));
  json file = hooks_json();
  EXPECT_EQ(file.begin().key(), "model");
  json groups = file["hooks"]["PermissionRequest"];
  // Our entry is updated inside the group where it stood. The matcher therefore stays `Bash`, and
  // no second group with `*` appears.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["matcher"], "Bash");
  EXPECT_EQ(groups[0]["hooks"][0]["command"], "~/my-hook --hook codex");
  EXPECT_EQ(groups[0]["hooks"][1]["command"], kCommand);
  // The whole entry is renewed, not just its command: the timeout goes from 1 to 86400.
  EXPECT_EQ(groups[0]["hooks"][1]["timeout"], 86400);
}

TEST_F(CodexTest, UserEntryWithoutTheProductNameKeepsItsPlaceAndOursIsAppended) {
  write(hooks_file(), R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"notify --hook codex"}]}]}})");
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  json stop = hooks_json()["hooks"]["Stop"];
  // The flag alone does not make an entry ours. With none of our own to replace, the install
  // appends a new group after the user's.
  ASSERT_EQ(stop.size(), 2u);
  EXPECT_EQ(stop[0]["hooks"][0]["command"], "notify --hook codex");
  EXPECT_EQ(stop[1]["hooks"][0]["command"], kCommand);
}

TEST_F(CodexTest, WithoutCodexNothingIsCreated) {
  // Neither the folder nor a codex file on PATH exists here, so both ways of finding Codex fail.
  fs::path absent = dir_ / "nohome";
  auto done = install_codex_hooks(absent, kExe);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "이 PC 에서 Codex 를 찾지 못했어요 — Codex CLI 를 설치하고 한 번 켠 뒤 다시 눌러 주세요");
  EXPECT_FALSE(fs::exists(absent));
}

TEST_F(CodexTest, UnreadableFileIsNeverWrittenAndShowsInTheStatus) {
  write(hooks_file(), "{\"hooks\": ");
  auto done = install_codex_hooks(codex(), kExe);
  ASSERT_FALSE(done.ok());
  // Only the start is compared, as the parser's own detail follows it.
  EXPECT_TRUE(done.error().starts_with("hooks.json 을 읽을 수 없어 건드리지 않았어요: ")) << done.error();
  EXPECT_EQ(read(hooks_file()), "{\"hooks\": ");
  // Valid JSON of the wrong kind: an array has no members to edit, so it is refused like a broken
  // file, with its own text.
  write(hooks_file(), "[1]");
  EXPECT_EQ(remove_codex_hooks(codex()).error(), "hooks.json 이 객체가 아니라 건드리지 않았어요");
  CodexStatus status = codex_hook_state(codex(), kExe);
  // Codex still counts as found; the trouble is reported in `error` and the hooks show as not
  // installed.
  EXPECT_TRUE(status.found);
  EXPECT_EQ(status.error, "hooks.json 이 객체가 아니라 건드리지 않았어요");
  EXPECT_FALSE(status.installed);
}

TEST_F(CodexTest, RemovalTakesOnlyOwnEntriesAndDropsEmptyHooks) {
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  auto removed = remove_codex_hooks(codex());
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  // Every entry was ours, so the emptied groups, events and `hooks` itself go too. The file stays,
  // as an empty object.
  EXPECT_EQ(hooks_json(), json::object());
  std::string before = read(hooks_file());
  auto again = remove_codex_hooks(codex());
  ASSERT_TRUE(again.ok());
  // False means that nothing of ours was there, and then the file is not written again. A missing
  // file gives the same result and is not created.
  EXPECT_FALSE(*again);
  EXPECT_EQ(read(hooks_file()), before);
  fs::remove(hooks_file());
  auto missing = remove_codex_hooks(codex());
  EXPECT_TRUE(missing.ok() && !*missing);
  EXPECT_FALSE(fs::exists(hooks_file()));
}

// hooks.json as versions under the earlier product names left it: those entries are ours for
// the status, for removal and for a new install, which replaces them in place.
TEST_F(CodexTest, EntriesUnderTheEarlierProductWordsAreOurs) {
  json user = {{"type", "command"}, {"command", "~/bin/notify"}};
  json hooks = json::object();
  for (const CodexHookRow& row : kCodexHookTable) {
    // Splits the events between two earlier names by plain string order: PermissionRequest sorts
    // below `S` and gets the quoted form, Stop does not and gets the unquoted one with the flag in
    // capitals.
    bool first = std::string_view(row.event) < "S";
    std::string command = first ? "\"/opt/Hemlar/hemlar\" --hook codex" : "/usr/lib/brisquarn/brisquarn --HOOK CODEX";
    json group = {{"hooks", json::array({{{"type", "command"}, {"command", command}, {"timeout", row.timeout}}})}};
    hooks[row.event] = json::array({group});
  }
  hooks["Stop"][0]["hooks"].push_back(user);
  write(hooks_file(), json{{"hooks", hooks}}.dump());
  // The new path holds no product word at all, so the old entries can't be found by likeness to
  // it, only by the earlier names.
  const fs::path current = "/srv/agent-bridge/bin/run";

  CodexStatus status = codex_hook_state(codex(), current);
  // Installed but not current: every event has an entry of ours, though none runs the executable
  // asked about.
  EXPECT_TRUE(status.installed);
  EXPECT_FALSE(status.current);
  EXPECT_EQ(status.total, 9u);

  ASSERT_TRUE(install_codex_hooks(codex(), current).ok());
  json installed = hooks_json()["hooks"];
  for (const CodexHookRow& row : kCodexHookTable) {
    // A size of 1 shows replacement in place; an entry not recognised as ours would have left a
    // second group.
    ASSERT_EQ(installed[row.event].size(), 1u) << row.event;
    const json& entry = installed[row.event][0]["hooks"][0];
    EXPECT_EQ(entry["command"], "\"/srv/agent-bridge/bin/run\" --hook codex") << row.event;
  }
  EXPECT_EQ(installed["Stop"][0]["hooks"][1], user);

  // Puts the earlier entries back, so that removal is tried on them and not on those the install
  // has just written.
  write(hooks_file(), json{{"hooks", hooks}}.dump());
  auto removed = remove_codex_hooks(codex());
  ASSERT_TRUE(removed.ok()) << removed.error();
  // Only Stop survives, because its group still holds the user's entry. The other events lost
  // their last entry and are gone.
  EXPECT_EQ(hooks_json(), (json{{"hooks", {{"Stop", json::array({{{"hooks", json::array({user})}}})}}}}));
}

// Codex's hooks.json made by the application: no copy of it passes for the user's original.
TEST_F(CodexTest, NoOriginalIsKeptWhereThereWasNoHooksFile) {
  // The first install creates the file, so the second is the first write that finds something to
  // copy, and that content is the application's own. The marker file records this, so no later
  // write mistakes it for the user's.
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  ASSERT_TRUE(install_codex_hooks(codex(), "/srv/elsewhere/hemlar").ok());
  ASSERT_TRUE(remove_codex_hooks(codex()).ok());
  EXPECT_FALSE(fs::exists(codex() / "hooks.json.tollvane-original"));
  EXPECT_TRUE(fs::exists(codex() / "hooks.json.tollvane-no-original"));
  EXPECT_EQ(hooks_json(), json::object());
}

TEST_F(CodexTest, StatusOfAFreshInstallAndOfAnotherExecutable) {
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  CodexStatus status = codex_hook_state(codex(), kExe);
  EXPECT_TRUE(status.found && status.installed && status.current);
  EXPECT_EQ(status.total, 9u);
  // There is no config.toml yet, so no entry has a trust record.
  EXPECT_EQ(status.trusted, 0u);
  EXPECT_FALSE(status.trustRecorded);
  EXPECT_EQ(status.hooksPath, hooks_file().string());
  EXPECT_FALSE(status.error);
  EXPECT_FALSE(codex_hook_state(codex(), fs::path("/elsewhere/tollvane")).current);
  // With the executable's path unknown, the entries can't be called current.
  EXPECT_FALSE(codex_hook_state(codex(), std::nullopt).current);
  EXPECT_EQ(codex_status_json(status).dump(),
            R"({"found":true,"installed":true,"current":true,"trustRecorded":false,"trusted":0,"total":9,)"
            R"("hooksPath":")" + hooks_file().string() + R"(","error":null})");
}

TEST_F(CodexTest, TrustIsCountedPerEntryFromConfigToml) {
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  // A record's key is the path of hooks.json, the event in snake case, the index of the group and
  // the index of the entry, joined by colons.
  std::string prefix = "[hooks.state.\"" + hooks_file().string() + ":";
  // Only the first table counts. The one for Stop has no trusted_hash, and the hash in `[other]`
  // belongs to no hook, so the result is 1 of 9.
  write(codex() / "config.toml", "model = \"o3\"\n" + prefix + "permission_request:0:0\"]\ntrusted_hash = \"a\"\n" +
                                     prefix + "stop:0:0\"]\nnote = 1\n[other]\ntrusted_hash = \"b\"\n");
  CodexStatus status = codex_hook_state(codex(), kExe);
  EXPECT_EQ(status.trusted, 1u);
  EXPECT_FALSE(status.trustRecorded);

  std::string all;
  for (const CodexHookRow& row : kCodexHookTable) {
    all += prefix + snake_case_event(row.event) + ":0:0\"]\ntrusted_hash = \"h\"\n";
  }
  write(codex() / "config.toml", all);
  status = codex_hook_state(codex(), kExe);
  EXPECT_EQ(status.trusted, 9u);
  // trustRecorded needs a record for every entry, 9 of 9; the single one above was not enough.
  EXPECT_TRUE(status.trustRecorded);

  // After a rewrite the records standing then vouch for the earlier text only.
  fs::path data = dir_ / "data";
  note_codex_rewrite(data, codex());
  // The status passed in still says 9 trusted. The review lowers it to 0, as the hashes are the
  // same ones that stood when the rewrite was noted.
  CodexStatus noticed = review_codex_trust(data, codex(), status);
  EXPECT_FALSE(noticed.trustRecorded);
  EXPECT_EQ(noticed.error, kTrustNotice);
  EXPECT_EQ(noticed.trusted, 0u);
  EXPECT_EQ(noticed.total, 9u);
}

// config.toml with a trust record of every own entry at group 0, entry 0.
std::string all_trusted(const fs::path& hooks_file, const std::string& hash) {
  std::string text;
  for (const CodexHookRow& row : kCodexHookTable) {
    // Index 0:0 is right only for a file where our entry comes first in each event, as after a
    // fresh install. One hash serves for all, since the tests depend on whether a hash changes,
    // not on its value.
    text += "[hooks.state.\"" + hooks_file.string() + ":" + snake_case_event(row.event) + ":0:0\"]\n";
    text += "trusted_hash = \"" + hash + "\"\n";
  }
  return text;
}

// Codex skips hooks whose text changed after it recorded their trust: until its hashes change,
// the status asks for the trust again, also in a later process (the state is in a file).
TEST_F(CodexTest, RewrittenEntriesNeedTrustAgainUntilCodexRecordsIt) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  write(codex() / "config.toml", all_trusted(hooks_file(), "h1"));
  // This first review also stores what was trusted, entries and hashes, and the later reviews
  // compare against it.
  CodexStatus trusted = review_codex_trust(data, codex(), codex_hook_state(codex(), kExe));
  EXPECT_TRUE(trusted.trustRecorded);
  EXPECT_EQ(trusted.trusted, 9u);
  EXPECT_FALSE(trusted.error);
  EXPECT_EQ(mode_of(data / "codex-trust.json"), 0600u);

  const fs::path moved = "/srv/elsewhere/hemlar";
  // No note_codex_rewrite follows here: the review has to see from the entries alone that their
  // text changed under the same hashes.
  ASSERT_TRUE(install_codex_hooks(codex(), moved).ok());
  // Looks twice, because a review that stored the new text as trusted on the first look would
  // report 9 on the second.
  for (int look = 0; look < 2; ++look) {
    CodexStatus stale = review_codex_trust(data, codex(), codex_hook_state(codex(), moved));
    EXPECT_EQ(stale.trusted, 0u) << look;
    EXPECT_EQ(stale.total, 9u) << look;
    EXPECT_FALSE(stale.trustRecorded) << look;
    EXPECT_EQ(stale.error, kTrustNotice) << look;
  }

  // New hashes for the same keys mean that Codex has recorded trust for the text now in the file.
  write(codex() / "config.toml", all_trusted(hooks_file(), "h2"));
  CodexStatus again = review_codex_trust(data, codex(), codex_hook_state(codex(), moved));
  EXPECT_TRUE(again.trustRecorded);
  EXPECT_FALSE(again.error);

  // Codex's records are now those of the moved entries: the earlier text is modified again.
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  // The hashes are still h2, which belong to the moved entries. That this text was once trusted
  // under h1 does not count.
  CodexStatus back = review_codex_trust(data, codex(), codex_hook_state(codex(), kExe));
  EXPECT_EQ(back.trusted, 0u);
  EXPECT_EQ(back.error, kTrustNotice);
}

// The start-up repair follows a moved executable and back again: back at the path Codex
// trusts, the notice goes without waiting for a Codex call.
TEST_F(CodexTest, MovingBackToTheTrustedExecutableClearsTheNotice) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  // config.toml keeps h1 for the whole test, and that is the difference from the test before: on
  // the way back, the records still match the text they were made for.
  write(codex() / "config.toml", all_trusted(hooks_file(), "h1"));
  ASSERT_TRUE(review_codex_trust(data, codex(), codex_hook_state(codex(), kExe)).trustRecorded);
  const fs::path moved = "/srv/elsewhere/hemlar";
  ASSERT_TRUE(install_codex_hooks(codex(), moved).ok());
  note_codex_rewrite(data, codex());
  CodexStatus stale = review_codex_trust(data, codex(), codex_hook_state(codex(), moved));
  EXPECT_EQ(stale.trusted, 0u);
  EXPECT_EQ(stale.error, kTrustNotice);
  // The notice can also be asked for from the data folder alone, and it must be gone from there
  // too once the trust is good again.
  EXPECT_TRUE(codex_trust_notice(data));

  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  note_codex_rewrite(data, codex());
  // The rewrite was noted a second time just above, yet that must not bring the notice back when
  // text and hashes are a trusted pair.
  CodexStatus back = review_codex_trust(data, codex(), codex_hook_state(codex(), kExe));
  EXPECT_TRUE(back.trustRecorded);
  EXPECT_EQ(back.trusted, 9u);
  EXPECT_FALSE(back.error);
  EXPECT_FALSE(codex_trust_notice(data));
}

// codex-trust.json as the earlier version kept it: one digest of the entries last seen trusted.
TEST_F(CodexTest, TheEarlierTrustFileIsReadOn) {
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  write(codex() / "config.toml", all_trusted(hooks_file(), "h1"));
  // Builds the earlier form: for each event in table order, a line such as
  // `permission_request:0:0` and a line with the entry's dump, all under one digest. Since a
  // single digest covers the joined text, the order of the events matters.
  auto earlier_file = [&](const json& hooks) {
    std::string text;
    json hashes = json::object();
    for (const CodexHookRow& row : kCodexHookTable) {
      std::string position = snake_case_event(row.event) + ":0:0";
      text += position + "\n" + hooks["hooks"][row.event][0]["hooks"][0].dump() + "\n";
      hashes[position] = "h1";
    }
    return json{{"entries", tv::sha256_hex(text)}, {"hashes", hashes}, {"rewritten", false}}.dump();
  };
  fs::path data = dir_ / "data";
  fs::create_directories(data);
  write(data / "codex-trust.json", earlier_file(hooks_json()));
  CodexStatus same = review_codex_trust(data, codex(), codex_hook_state(codex(), kExe));
  EXPECT_EQ(same.trusted, 9u);
  EXPECT_FALSE(same.error);

  // Taken before the install, so the file written below describes the old entries while hooks.json
  // already holds the moved ones.
  json before = hooks_json();
  ASSERT_TRUE(install_codex_hooks(codex(), "/srv/elsewhere/hemlar").ok());
  // A second data folder, so that nothing the first review stored can affect this one.
  fs::path other = dir_ / "other";
  fs::create_directories(other);
  write(other / "codex-trust.json", earlier_file(before));
  CodexStatus moved = review_codex_trust(other, codex(), codex_hook_state(codex(), "/srv/elsewhere/hemlar"));
  EXPECT_EQ(moved.trusted, 0u);
  EXPECT_EQ(moved.error, kTrustNotice);
}

// Trust counts per entry: a re-trust of some entries leaves the others wanting.
TEST_F(CodexTest, PartlyRenewedTrustCountsOnlyTheRenewedEntries) {
  fs::path data = dir_ / "data";
  ASSERT_TRUE(install_codex_hooks(codex(), kExe).ok());
  write(codex() / "config.toml", all_trusted(hooks_file(), "h1"));
  ASSERT_TRUE(review_codex_trust(data, codex(), codex_hook_state(codex(), kExe)).trustRecorded);
  const fs::path moved = "/srv/elsewhere/hemlar";
  ASSERT_TRUE(install_codex_hooks(codex(), moved).ok());
  note_codex_rewrite(data, codex());
  std::string text = all_trusted(hooks_file(), "h1");
  std::string first = "permission_request:0:0\"]\ntrusted_hash = \"h1\"";
  // Swaps one hash of nine to h2. The other eight still carry h1, which was recorded for the text
  // before the move, so just one entry counts as trusted.
  text.replace(text.find(first), first.size(), "permission_request:0:0\"]\ntrusted_hash = \"h2\"");
  write(codex() / "config.toml", text);
  CodexStatus status = review_codex_trust(data, codex(), codex_hook_state(codex(), moved));
  EXPECT_EQ(status.trusted, 1u);
  EXPECT_FALSE(status.trustRecorded);
  EXPECT_EQ(status.error, kTrustNotice);
}

TEST_F(CodexTest, NoticeNeedsTheHookInstalled) {
  fs::path data = dir_ / "data";
  // A rewrite is noted although hooks.json does not exist. Asking for trust in hooks that aren't
  // there would mislead, so the status must carry no error.
  note_codex_rewrite(data, codex());
  CodexStatus status = review_codex_trust(data, codex(), codex_hook_state(codex(), kExe));
  EXPECT_FALSE(status.installed);
  EXPECT_FALSE(status.error);
}

// hooks.json is written at the path Codex reads: a link there becomes the file itself.
TEST_F(CodexTest, LinkedHooksFileIsReplacedAtItsPath) {
  fs::path target = dir_ / "dotfiles-hooks.json";
  write(target, R"({"mine": 1})");
  fs::create_symlink(target, hooks_file());
  auto done = install_codex_hooks(codex(), kExe);
  ASSERT_TRUE(done.ok()) << done.error();
  // The link gives way to an ordinary file and its target keeps its content. The user's own member
  // is carried over, which shows that the link was followed for reading.
  EXPECT_FALSE(fs::is_symlink(hooks_file()));
  EXPECT_EQ(hooks_json()["mine"], 1);
  EXPECT_EQ(hooks_json()["hooks"].size(), 9u);
  EXPECT_EQ(read(target), R"({"mine": 1})");
  ASSERT_TRUE(done->has_value());
  // The backup holds the content that was read through the link, not another link to the target.
  EXPECT_EQ(read(**done), R"({"mine": 1})");
}

TEST_F(CodexTest, FilesThatAreNotUtf8AreReadFailures) {
  // The byte E9 followed by a quote is not valid UTF-8. It is reported as a failure to read,
  // before any JSON parsing, and the file keeps its bytes.
  const std::string latin1 = "{\"model\": \"caf\xE9\"}";
  write(hooks_file(), latin1);
  auto done = install_codex_hooks(codex(), kExe);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "파일을 읽지 못했어요 " + hooks_file().string() + ": UTF-8 텍스트가 아니에요");
  EXPECT_EQ(read(hooks_file()), latin1);
  fs::path settings = dir_ / "settings.json";
  write(settings, latin1);
  // The settings reader keeps the same rule and the same wording, with its own path in the
  // message.
  EXPECT_EQ(read_settings_json(settings).error(),
            "파일을 읽지 못했어요 " + settings.string() + ": UTF-8 텍스트가 아니에요");
}

TEST(CodexTrust, KeysEndAtTheirIndexes) {
  auto keys = trusted_hook_keys(
      "[hooks.state.\"/h/hooks.json:pre_tool_use:10:0\"]\ntrusted_hash = \"x\"\n"
      "[hooks.state.\"/h/hooks.json:stop:0:2\"]\nother = 1\n");
  EXPECT_TRUE(has_trust_record(keys, "PreToolUse", 10, 0));
  // Group 1 must not match the record of group 10, so the index is compared whole and not as the
  // start of a longer number.
  EXPECT_FALSE(has_trust_record(keys, "PreToolUse", 1, 0));
  EXPECT_FALSE(has_trust_record(keys, "Stop", 0, 2));
  // Text that is not valid TOML gives no keys and no exception, so broken configuration reads as
  // nothing trusted.
  EXPECT_TRUE(trusted_hook_keys("not = [toml").empty());
  EXPECT_EQ(snake_case_event("PermissionRequest"), "permission_request");
  // An underscore goes before each capital except the first: PreToolUse becomes pre_tool_use, the
  // form used in the record keys.
  EXPECT_EQ(snake_case_event("PreToolUse"), "pre_tool_use");
}

}  // namespace
}  // namespace tv::gate
