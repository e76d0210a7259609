/*
 * Runs tasks and timer waits on one io_context served by the worker threads, and blocking jobs on
 * a separate thread pool. An expired timer only passes its work on to that pool. One mutex guards
 * the stopping flag and the timer table, so work is either handed over before stopping begins or
 * dropped.
 */
#include "appctx/runtime.h"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include "appctx/executor.h"
#include "core/log.h"

namespace tv::app {
namespace {

// A timer job has no caller to tell: what it throws goes to the log, the app goes on.
void run_logged(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& e) {
    log_failure("background job", e.what());
  } catch (...) {
    log_failure("background job", "unknown exception");
  }
}

}  // namespace

struct Runtime::Impl {
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}

  // Optional so that stop() can destroy the context, and the tasks suspended in it, before the
  // pool is joined.
  std::optional<boost::asio::io_context> io{std::in_place};
  // Keeps run() from returning in the workers while there is nothing to do.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard{
      boost::asio::make_work_guard(*io)};
  boost::asio::thread_pool blocking;
  std::vector<std::thread> workers;

  std::mutex mutex;  // guards the fields below
  bool stopping = false;
  std::uint64_t nextTimer = 0;
  std::map<std::uint64_t, std::unique_ptr<boost::asio::steady_timer>> timers;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this] { impl_->io->run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::post(std::function<void()> task) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  boost::asio::post(*impl_->io, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  boost::asio::post(impl_->blocking, std::move(work));
}

void Runtime::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopping) return;
  std::uint64_t id = impl_->nextTimer++;
  // The table owns the timer, which lets stop() cancel it. The handler cannot erase the entry too
  // early, as it needs the mutex held here.
  auto& timer = impl_->timers[id] = std::make_unique<boost::asio::steady_timer>(*impl_->io, delay);
  timer->async_wait([this, id, work = std::move(work)](const boost::system::error_code& ec) mutable {
    {
      std::lock_guard held(impl_->mutex);
      impl_->timers.erase(id);
      // Cancelling sets ec; the flag also catches a timer that had already expired when stop()
      // began.
      if (ec || impl_->stopping) return;
    }
    // Outside the block above, because spawn_blocking locks the same mutex, which is not
    // recursive.
    spawn_blocking([work = std::move(work)] { run_logged(work); });
  });
}

void Runtime::repeat(std::chrono::milliseconds first, std::chrono::milliseconds every, std::function<void()> work) {
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  post_after(first, [this, every, shared] {
    run_logged(*shared);
    // Armed only after the run has ended: with a first delay of 1 s, an interval of 10 s and runs
    // of 3 s, the starts are at 1, 14 and 27 s. A run that threw is followed by the next one as
    // usual.
    repeat(every, every, std::move(*shared));
  });
}

// Must be called from outside the workers and the pool, since it joins both.
void Runtime::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (auto& [id, timer] : impl_->timers) timer->cancel();
  }
  // The mutex is free again by now: timer handlers still running need it, and joining their
  // threads while holding it would deadlock.
  impl_->guard.reset();
  impl_->io->stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->workers.clear();
  // Suspended tasks (the hook server, calls still waiting) end here, while what they use lives,
  // and before the pool is joined: a pool job waiting on one of their connections sees it close.
  impl_->timers.clear();
  // The timers refer to this context, so they had to be destroyed first.
  impl_->io.reset();
  impl_->blocking.join();
}

bool Runtime::stopping() {
  std::lock_guard lock(impl_->mutex);
  return impl_->stopping;
}

boost::asio::any_io_executor task_executor(Runtime& runtime) { return runtime.impl().io->get_executor(); }

}  // namespace tv::app
