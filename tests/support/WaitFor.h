#pragma once

// Waiting in tests: on a condition with a deadline, never for a fixed time.

#include <chrono>
#include <filesystem>
#include <functional>

namespace qb::test {

// Checks `condition` at once, then again after pauses that grow from a millisecond
// up to `longestPause`, until it holds (true) or `deadline` has passed (false).
// For conditions nothing signals, such as the state of another process or of a
// file it writes; a test with an event to wait on (a condition variable, a pipe,
// a Qt signal) waits on that instead.
// REQUIRES: `condition` is cheap and has no side effect a repeat would double.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
             std::chrono::milliseconds longestPause = std::chrono::milliseconds(10));

// How many flock(2) calls, in this process or any other, are blocked waiting for
// the lock of `file` right now (the "->" entries of /proc/locks for its device
// and inode). Throws when /proc/locks cannot be read.
int FlockWaiters(const std::filesystem::path& file);

}  // namespace qb::test
