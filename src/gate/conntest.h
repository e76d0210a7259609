#pragma once
// The connection test: a harmless permission request sent along the road Claude Code's hook
// takes, answered with the decision the user made on its card.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tv::app {
struct App;
}

namespace tv::gate {

inline constexpr std::string_view kTestNotConnected =
    "아직 Claude Code 와 연결하지 않았어요 — 먼저 '연결하기'를 눌러 주세요";
inline constexpr std::string_view kTestUnreachable =
    "앱의 수신 서버에 닿지 않았어요({}) — 다른 프로그램이 같은 포트를 쓰는지 확인해 주세요";
inline constexpr std::string_view kTestBusy = "연결 시험이 이미 진행 중이에요 — 먼저 뜬 결재 창에 답해 주세요";
inline constexpr std::string_view kTestMismatch =
    "설정 파일의 연결 정보가 이 앱과 맞지 않아요 — ⚙ 설정의 '연결 다시 하기'를 눌러 주세요";

// The application's PermissionRequest hook in one settings.json.
struct TestHook {
  // The first own entry's "url", or the "--hook-url" argument of an earlier command hook.
  std::string url;
  // The first own entry's command; set only for a command hook, which the test runs as the
  // agent would.
  std::optional<std::string> command;
};

// The own PermissionRequest entries' first command and first URL; an error when there is
// neither.
Result<TestHook> find_test_hook(const nlohmann::ordered_json& settings);
// The word after the first "--{option} " in a command; empty without one.
std::string option_word(std::string_view command, std::string_view option);
// The request Claude Code would send, marked as the test; its folder lies in the data folder.
nlohmann::ordered_json connection_test_payload(const std::filesystem::path& data_dir);
// "allow", "deny", whatever behaviour the reply names, "none" without one, or "unsigned" when
// a command hook printed nothing (its forwarder found no valid signature, or could not reach the
// app); an error text when the road is broken or another test is still waiting. Blocks until
// the card is decided or the server gives up on it; the test session is gone afterwards.
Result<std::string> run_connection_test(app::App& app);

}  // namespace tv::gate
