#pragma once
// The async runtime: worker threads for tasks, timers and a blocking pool for file, git and
// child work. Every background job of the app runs here, so stop() ends them all from one place.
#include <chrono>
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
  // Hands the work to the blocking pool once the delay has passed; dropped when stop() comes
  // first. A throwing job goes to the app's log.
  void post_after(std::chrono::milliseconds delay, std::function<void()> work);
  // The work on the blocking pool after `first`, then `every` after each run has ended, until
  // stop(); runs never overlap.
  void repeat(std::chrono::milliseconds first, std::chrono::milliseconds every, std::function<void()> work);
  // Drops every pending timer, lets running work finish, joins the workers and the pool and
  // destroys the tasks that were still suspended. Later calls change nothing; work handed over
  // afterwards is dropped.
  void stop();
  // stop() has begun: what it drops ends without doing its work.
  bool stopping();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tv::app
