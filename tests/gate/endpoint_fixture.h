#pragma once
// Hook calls run as the server runs them: each as a coroutine on one io_context thread, with a
// cancellation signal that stands for the caller hanging up.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "appctx/app.h"
#include "appctx/runtime.h"
#include "gate/endpoint.h"
#include "gate/gate_fixture.h"
#include "support/eventually.h"

namespace tv::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

struct RunningCall {
  std::future<gate::HookReply> reply;
  std::shared_ptr<asio::cancellation_signal> hangup;
};

class EndpointTest : public GateTest {
 protected:
  void SetUp() override {
    GateTest::SetUp();
    {
      auto cfg = core_->config.lock();
      // Switched off, the notification jobs on the runtime's pool only read these flags.
      cfg->notify = false;
      cfg->notifyDone = false;
      token_ = cfg->token;
    }
    runtime_ = std::make_unique<app::Runtime>(1, 1);
    application_ = std::make_unique<app::App>(app::App{*core_, app_, *runtime_, nullptr});
    loop_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    io_.stop();
    loop_.join();
    // Calls still waiting after a failed test go with the io_context; their guards run while
    // the app and the core they use still live.
    work_.reset();
    io_owner_.reset();
    runtime_->stop();
    application_.reset();
    runtime_.reset();
    GateTest::TearDown();
  }

  RunningCall start(std::string agent, const Json& payload) { return start_raw(std::move(agent), payload.dump()); }

  RunningCall start_raw(std::string agent, std::string body, std::optional<std::string> token = std::nullopt) {
    gate::HookCall call{std::move(agent), token.value_or(token_), std::move(body), {}};
    auto signal = std::make_shared<asio::cancellation_signal>();
    auto promise = std::make_shared<std::promise<gate::HookReply>>();
    RunningCall running{promise->get_future(), signal};
    asio::post(io_, [this, call = std::move(call), signal, promise]() mutable {
      asio::co_spawn(io_, gate::handle_hook(*application_, std::move(call)),
                     asio::bind_cancellation_slot(signal->slot(),
                                                  [signal, promise](std::exception_ptr error, gate::HookReply reply) {
                                                    if (error) {
                                                      promise->set_exception(error);
                                                    } else {
                                                      promise->set_value(std::move(reply));
                                                    }
                                                  }));
    });
    return running;
  }

  // What the server does when the caller closes the connection.
  void hang_up(RunningCall& call) {
    asio::post(io_, [signal = call.hangup] { signal->emit(asio::cancellation_type::terminal); });
  }

  gate::HookReply finished(RunningCall& call, std::chrono::seconds limit = test::kHangLimit) {
    if (call.reply.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the call did not end";
      return {};
    }
    return call.reply.get();
  }

  static bool still_open(RunningCall& call) { return call.reply.wait_for(50ms) == std::future_status::timeout; }

  // Polls until the condition holds (or gives up once only a hang would take longer).
  static bool eventually(const std::function<bool()>& condition) { return test::eventually(condition); }

  std::size_t pending_count() {
    auto list = core_->sessions.lock();
    std::size_t n = 0;
    for (const auto& s : list->items) n += s.pending.size();
    return n;
  }

  // The id once its waiter is registered too: the intake puts the card on the session first.
  std::optional<std::uint64_t> first_pending_id(const std::string& sid) {
    std::optional<std::uint64_t> id;
    {
      auto list = core_->sessions.lock();
      for (const auto& s : list->items) {
        if (s.id == sid && !s.pending.empty()) id = s.pending.front().reqId;
      }
    }
    if (!id || core_->waiters.lock()->count(*id) == 0) return std::nullopt;
    return id;
  }

  static Json permission_payload(const std::string& sid, Json input) {
    return Json{{"hook_event_name", "PermissionRequest"}, {"session_id", sid},    {"cwd", "/w/proj"},
                {"tool_name", "Bash"},                    {"tool_input", std::move(input)}};
  }

  std::string token_;
  std::unique_ptr<asio::io_context> io_owner_ = std::make_unique<asio::io_context>();
  asio::io_context& io_ = *io_owner_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  std::thread loop_;
  std::unique_ptr<app::Runtime> runtime_;
  std::unique_ptr<app::App> application_;
};

}  // namespace tv::test
