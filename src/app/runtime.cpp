/*
 * Runs short tasks on worker threads and blocking work on a separate pool, so slow jobs do not
 * hold up the workers.
 */
#include "app/runtime.h"

#include <thread>
#include <vector>

#include "app/runtime_impl.h"

namespace tv::app {

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this] { impl_->io.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::post(std::function<void()> task) { boost::asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) { boost::asio::post(impl_->blocking, std::move(work)); }

void Runtime::stop() {
  // Tasks still queued on io are not run. A second call, as from the destructor, finds no workers
  // to join.
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->workers.clear();
  impl_->blocking.join();
}

}  // namespace tv::app
