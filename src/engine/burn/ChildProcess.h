#pragma once

// Runs a program as a child process without a shell and hands its output to the
// caller line by line. Used to drive the burner program; kept free of anything
// burner-specific.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace qb::burn {

// Full path of `program`: itself when it contains a '/', else the first
// executable file of that name in the folders of PATH. Empty when none is found.
std::string FindProgram(const std::string& program);

struct ChildResult {
  bool started = false;  // false: the program could not be started (see error)
  int exitCode = -1;     // exit status; 128 + signal number when killed
  bool aborted = false;  // the abort flag ended the run
  std::string error;     // why it could not start
};

// Runs argv[0] (a full path) with argv[1..], stdin from /dev/null, stdout and
// stderr merged into one pipe. `onLine` gets every output line without its line
// end, on the calling thread. When `abort` becomes true the child gets SIGINT,
// and SIGKILL if it has not ended two seconds later.
// REQUIRES: argv is not empty.
ChildResult RunChild(const std::vector<std::string>& argv, const std::function<void(const std::string&)>& onLine,
                     const std::atomic<bool>* abort = nullptr);

}  // namespace qb::burn
