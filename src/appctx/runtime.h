#pragma once
// The async runtime: worker threads for tasks and a blocking pool for file, git and child work.
#include <functional>
#include <memory>

namespace tv::app {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // Ends the workers after the queued work; called once when the process quits.
  void stop();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::app
