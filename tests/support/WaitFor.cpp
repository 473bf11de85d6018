/*
 * Polls a caller's condition with growing sleeps until a deadline, and counts blocked flock
 * requests on a file by matching its device and inode against /proc/locks, so a test can poll
 * FlockWaiters through WaitFor until a waiter appears.
 */
#include "support/WaitFor.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace qb::test {

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
             std::chrono::milliseconds longestPause) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::chrono::microseconds pause(1000);
  while (true) {
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // The sleep is cut to the time left, so the last check falls at the deadline; 3 ms left with
    // an 8 ms pause sleeps 3 ms.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    // Pauses run 1, 2, 4, 8 ms, then stay at longestPause.
    pause = std::min<std::chrono::microseconds>(pause * 2, longestPause);
  }
}

int FlockWaiters(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) throw std::runtime_error("no such file: " + file.string());
  // proc(5): "major:minor:inode", the device numbers in hex, the inode in decimal.
  char key[64];
  // Device 8:1 with inode 42 gives "08:01:42".
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::ifstream locks("/proc/locks");
  if (!locks) throw std::runtime_error("cannot read /proc/locks");
  // A blocked request: "<n>: -> FLOCK  ADVISORY  WRITE <pid> <device:inode> 0 EOF".
  int waiters = 0;
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, arrow, type, mode, access, pid, where;
    // An active lock has no arrow, so "FLOCK" lands in arrow and the line is not counted.
    fields >> number >> arrow >> type >> mode >> access >> pid >> where;
    if (arrow == "->" && type == "FLOCK" && where == key) ++waiters;
  }
  return waiters;
}

}  // namespace qb::test
