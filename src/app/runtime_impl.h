#pragma once
// Asio internals of the runtime, for the few translation units that run coroutines on it.
#include <boost/asio.hpp>
#include <thread>
#include <vector>

#include "app/runtime.h"

namespace tv::app {

struct Runtime::Impl {
  explicit Impl(unsigned blocking_threads) : blocking(blocking_threads) {}

  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard = boost::asio::make_work_guard(io);
  boost::asio::thread_pool blocking;
  std::vector<std::thread> workers;
};

}  // namespace tv::app
