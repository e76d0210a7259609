#pragma once
// The runtime's task executor, for the few translation units that run coroutines on it; kept
// apart from runtime.h so that only they include Asio.
#include <boost/asio/any_io_executor.hpp>

#include "appctx/runtime.h"

namespace tv::app {

boost::asio::any_io_executor task_executor(Runtime& runtime);

}  // namespace tv::app
