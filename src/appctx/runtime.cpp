#include "appctx/runtime.h"

#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "appctx/executor.h"

namespace tv::app {

struct Runtime::Impl {
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  boost::asio::thread_pool blocking;
  std::vector<std::thread> workers;
};

Runtime::Runtime(unsigned workers, unsigned blocking_threads) : impl_(std::make_unique<Impl>(blocking_threads)) {
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([this] { impl_->io.run(); });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::post(std::function<void()> task) { boost::asio::post(impl_->io, std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> work) { boost::asio::post(impl_->blocking, std::move(work)); }

void Runtime::stop() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) {
    if (t.joinable()) t.join();
  }
  impl_->workers.clear();
  impl_->blocking.join();
}

boost::asio::any_io_executor task_executor(Runtime& runtime) { return runtime.impl().io.get_executor(); }

}  // namespace tv::app
