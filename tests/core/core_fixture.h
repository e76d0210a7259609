#pragma once
// A fresh data folder per test and a fake application handle that records what it is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "platform/platform.h"

namespace tv::test {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = platform::make_unique_temp_dir("tv-core-test");
    ASSERT_TRUE(made.ok()) << made.error();
    dir_ = *made;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path dir_;
};

struct FakeApp {
  struct Emitted {
    std::string event;
    std::string payload;
  };
  // Shared with the handle's functions: the tray worker may still call them while the test
  // tears down.
  struct Record {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Emitted> emitted;
    std::vector<std::uint64_t> trayNumbers;
  };

  std::shared_ptr<Record> record = std::make_shared<Record>();
  std::mutex& mutex = record->mutex;
  std::condition_variable& changed = record->changed;
  std::vector<Emitted>& emitted = record->emitted;
  std::vector<std::uint64_t>& trayNumbers = record->trayNumbers;

  AppHandle handle() {
    AppHandle app;
    app.emit = [r = record](const std::string& event, const std::string& payload) {
      std::lock_guard lock(r->mutex);
      r->emitted.push_back({event, payload});
    };
    app.refresh_tray = [r = record](std::vector<Adventurer>, std::uint64_t number) {
      {
        std::lock_guard lock(r->mutex);
        r->trayNumbers.push_back(number);
      }
      r->changed.notify_all();
    };
    return app;
  }

  std::size_t emit_count() {
    std::lock_guard lock(mutex);
    return emitted.size();
  }

  // The tray worker runs on its own thread: wait until it has shown `number` or a later one.
  bool wait_tray(std::uint64_t number) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] {
      return !trayNumbers.empty() && trayNumbers.back() >= number;
    });
  }
};

}  // namespace tv::test
