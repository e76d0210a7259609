/*
 * Checks that spawn_detached starts a program in the given folder, leaves the caller no child to
 * reap, and reports a failed start as readable text. A named pipe carries the program's output
 * back and also serves to wait for it.
 */
#include "platform/launch.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include "core/core_fixture.h"

namespace tv {
namespace {

class SpawnDetachedTest : public test::TempDirTest {};

TEST_F(SpawnDetachedTest, TheProgramRunsInItsFolderAndIsNoChildOfOurs) {
  std::filesystem::path fifo = dir_ / "out";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The name out is relative, so the shell reaches the pipe only if it was started in dir_.
  ASSERT_TRUE(platform::spawn_detached("/bin/sh", {"-c", "pwd > out"}, dir_));
  // Opening the pipe waits for the program to open its end.
  EXPECT_EQ(read(fifo), dir_.string() + "\n");
  int status = 0;
  // An argument of -1 asks about every child, so this also relies on no earlier test in the
  // process leaving one behind.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "the starter was reaped, the program belongs to init";
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(SpawnDetachedTest, WhatCannotStartIsTheSystemsText) {
  auto missing = platform::spawn_detached(dir_ / "no-such-program", {}, dir_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "그런 파일이나 폴더가 없어요");
  // The program exists here and only the folder is missing, so a failed change of folder must
  // reach the caller too.
  auto no_folder = platform::spawn_detached("/bin/true", {}, dir_ / "no-such-folder");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error(), "그런 파일이나 폴더가 없어요");
}

}  // namespace
}  // namespace tv
