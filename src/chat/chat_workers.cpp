/*
 * Runs thread bodies from a list guarded by one mutex. A body that returns only sets its done
 * flag, because a thread cannot join itself; the join comes later from the next spawn,
 * join_finished or stop_and_join. A pause waits on the same mutex and condition variable that a
 * stop uses to wake it.
 */
#include "chat/chat_workers.h"

#include <system_error>

namespace tv::chat {

Status ChatWorkers::spawn(std::function<void()> body) {
  join_finished();
  std::lock_guard lock(mutex_);
  if (stopping()) return fail("앱을 끝내는 중이에요");
  // The lock is held until the thread is stored in its slot, so a body that ends at once cannot
  // show as done before there is a thread to join.
  auto slot = workers_.emplace(workers_.end());
  try {
    slot->thread = std::thread([this, slot, body = std::move(body)] {
      body();
      std::lock_guard done_lock(mutex_);
      slot->done = true;
      wake_.notify_all();
    });
  } catch (const std::system_error& e) {
    workers_.erase(slot);
    return fail(e.what());
  }
  return ok_status();
}

bool ChatWorkers::pause(std::chrono::milliseconds span) {
  std::unique_lock lock(mutex_);
  return wake_.wait_for(lock, span, [this] { return stopping(); });
}

std::size_t ChatWorkers::join_finished() {
  std::list<Worker> ended;
  std::size_t running = 0;
  {
    std::lock_guard lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done) {
        ended.splice(ended.end(), workers_, it);
      } else {
        ++running;
      }
      it = next;
    }
  }
  for (Worker& worker : ended) worker.thread.join();
  return running;
}

void ChatWorkers::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stop_.raise();
    wake_.notify_all();
  }
  std::list<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.splice(all.end(), workers_);
  }
  // Joined without the mutex, which an ending body needs to set its flag; holding it here would
  // deadlock.
  for (Worker& worker : all) worker.thread.join();
  std::lock_guard lock(mutex_);
  if (workers_.empty()) stop_.lower();
}

ChatWorkers& process_chat_workers() {
  static ChatWorkers workers;
  return workers;
}

}  // namespace tv::chat
