#pragma once

// The file list of a backup: what a job's folder and file entries find on disk.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// Adds to `list` the files that `path` + `mask` finds and their sizes to `total`.
// With a mask, `path` is a folder searched with everything below it, hidden files
// included, in the order the file system lists them; entries are `path` + "/" +
// name. With an empty mask, `path` names one file and is added as it is (a folder
// adds nothing). Stops as soon as `cancel` is set, keeping what was found.
//
// Only regular files are listed (a symbolic link counts as the file it points to);
// folders reached through symbolic links are not entered, so a link loop cannot
// recurse forever; devices, pipes and sockets are left out (reading a pipe would
// block the run). A dangling link names nothing and is left out too.
//
// What cannot be scanned is added to `problems`, and the scan goes on with the
// rest: a `path` that does not exist, a folder that cannot be read, an entry whose
// type cannot be told, a folder given as a file or a file given as a folder.
struct ScanProblem {
  std::string Path;
  std::string Reason;  // the system's text, e.g. "Permission denied"
};
void ScanDiskFolder(std::vector<std::string>& list, int64_t& total, const std::string& mask,
                    const std::string& path, const std::atomic<bool>& cancel,
                    std::vector<ScanProblem>& problems);

}  // namespace qb
