/*
 * Sends one fixed test notification to each stored push subscription and answers how many were
 * delivered. The vapid value and the subscription list are copied under their locks first, so no
 * lock is held during the sends. One delivery is enough for success; an error is answered only
 * when none got through.
 */
#include "app/cmd_webpush.h"

#include <optional>
#include <string>
#include <vector>

#include "appctx/app.h"
#include "platform/platform.h"
#include "remote/phone_state.h"
#include "remote/webpush.h"

namespace tv::app {
namespace {

constexpr std::string_view kNotPaired = "폰이 연결돼 있지 않아요";
constexpr std::string_view kNoPhone = "알림을 받을 폰이 없어요 — 폰 페이지에서 [알림 켜기]를 눌러 주세요";
constexpr std::string_view kSubGone = "폰의 알림 구독이 사라졌어요 — 폰 페이지를 한 번 열어 주세요";

remote::PushJson test_payload() {
  return {{"title", "톨바네 시험 알림"}, {"body", "이렇게 폰으로 결재 요청이 와요"}, {"tag", "test"}, {"url", "/m/"}};
}

}  // namespace

// Answers the number of phones notified. Gone subscriptions stay: the phone worker drops them
// when its own pushes find them gone.
Answer cmd_phone_test_push(App& app, const CommandCall&) {
  std::string vapid;
  {
    auto config = app.core.config.lock();
    if (!config->phone) return answer_error(std::string(kNotPaired));
    vapid = config->phone->vapid;
  }
  std::vector<remote::PushSub> subs = *remote::phone_state(app).pushList.lock();
  if (subs.empty()) return answer_error(std::string(kNoPhone));

  const remote::PushJson payload = test_payload();
  int delivered = 0;
  std::optional<std::string> failure;
  for (const remote::PushSub& sub : subs) {
    // The clock gives milliseconds and the division makes whole seconds.
    remote::PushOutcome outcome = remote::send_web_push(sub, vapid, payload, "test", platform::now_ms() / 1000);
    if (outcome.delivered()) ++delivered;
    else if (outcome.gone()) failure = std::string(kSubGone);
    else failure = outcome.error;
  }
  if (delivered > 0) return answer_json(delivered);
  // The list was not empty and nothing was delivered, so the loop has set `failure`.
  return answer_error(*failure);
}

}  // namespace tv::app
