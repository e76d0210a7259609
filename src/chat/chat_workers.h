#pragma once
// The owner of the chat children's threads (readers, exit watches, delayed kills): each thread
// is joined when it has ended or when the app stops; none is ever detached.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "platform/child.h"
#include "platform/result.h"

namespace tv::chat {

class ChatWorkers {
 public:
  ChatWorkers() = default;
  ChatWorkers(const ChatWorkers&) = delete;
  ChatWorkers& operator=(const ChatWorkers&) = delete;
  ~ChatWorkers() { stop_and_join(); }

  // Starts a thread running `body`; refused once stopping. Threads that have ended are joined
  // here too.
  Status spawn(std::function<void()> body);
  // Readable once stopping: readers poll it beside their pipe.
  int stop_fd() const { return stop_.read_fd(); }
  bool stopping() const { return stop_.raised(); }
  // Waits up to `span`; answers true as soon as stopping began.
  bool pause(std::chrono::milliseconds span);
  // Raises the stop, wakes every pause and joins every thread; new threads are refused until
  // every one has been joined. Readers end by the stop even while their child still runs.
  void stop_and_join();
  // Joins the threads that have ended; answers how many still run.
  std::size_t join_finished();

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  platform::StopPipe stop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Worker> workers_;
};

// The app's one owner of chat threads.
ChatWorkers& process_chat_workers();

}  // namespace tv::chat
