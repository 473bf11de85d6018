// The file descriptor wrapper: transfers go on after interruptions and short
// counts, stop at the end of the file, and tell a read error from the end.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/FileDescriptor.h"
#include "support/TempDir.h"

namespace qb::platform {
namespace {

extern "C" void Interrupted(int) {}

// A pipe whose reader is interrupted by signals while it waits: without
// SA_RESTART each signal ends a blocking read with EINTR.
TEST(FileDescriptor, ReadAndWriteGoOnAfterInterruptionsAndShortCounts) {
  struct sigaction action {};
  action.sa_handler = Interrupted;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TFileDescriptor in(fds[0]), out(fds[1]);
  // More than a pipe holds, so the writer's calls come back short too.
  std::vector<uint8_t> sent(1 << 20);
  std::iota(sent.begin(), sent.end(), 0);
  std::vector<uint8_t> got(sent.size());
  std::atomic<bool> reading{true};
  const pthread_t reader = ::pthread_self();
  std::thread writer([&] {
    for (int i = 0; i < 20; ++i) {  // interrupt the reader while it waits for data
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::yield();
    }
    EXPECT_EQ(out.Write(sent.data(), sent.size()), static_cast<int64_t>(sent.size()));
    out.Reset();
    while (reading) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(in.Read(got.data(), got.size()), static_cast<int64_t>(got.size()));
  reading = false;
  writer.join();
  EXPECT_EQ(got, sent);
  // The writer has closed its end: the end of the file, not an error.
  uint8_t byte = 0;
  EXPECT_EQ(in.Read(&byte, 1), 0);
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST(FileDescriptor, PositionedTransfersStopAtTheEndAndReportErrors) {
  test::TempDir dir;
  const std::string path = (dir.path() / "f").string();
  TFileDescriptor file = TFileDescriptor::Open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_TRUE(file.Valid());
  const char text[] = "0123456789";
  EXPECT_EQ(file.WriteAt(text, 10, 5), 10);  // a hole of five zeros first
  char buffer[32] = {};
  EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 3), 12);
  EXPECT_EQ(std::memcmp(buffer,
                        "\0\0"
                        "0123456789",
                        12),
            0);
  EXPECT_EQ(file.ReadAt(buffer, sizeof buffer, 100), 0);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.Valid());

  // A folder opens but does not read: an error, never an empty file.
  TFileDescriptor folder = TFileDescriptor::Open(dir.path().string(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(folder.Valid());
  EXPECT_EQ(folder.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(TFileDescriptor::Open((dir.path() / "missing").string(), O_RDONLY).Valid());
}

}  // namespace
}  // namespace qb::platform
