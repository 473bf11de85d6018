#pragma once

// The file list of a backup: what a job's folder and file entries find on disk.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "model/FileTable.h"

namespace qb {

struct ScanProblem {
  std::string Path;
  std::string Reason;  // the system's text, e.g. "Permission denied"
};

// Adds to `list` what `path` + `mask` finds, with what the system tells of each,
// and the sizes of the files found to `total`.
//
// With a mask, `path` is a folder: listed itself, then everything below it in the
// order the file system lists it, hidden entries included: every folder, and the
// regular files and symbolic links whose names match the mask. Entries are `path`
// + "/" + name. A symbolic link is listed as a link and never followed, so a link
// loop cannot recurse and a link to a folder is not entered. Devices, pipes and
// sockets are left out (reading a pipe would block the run).
//
// With an empty mask, `path` names one file and is added as it is (followed when
// it is a link: the job names it); a folder adds nothing.
//
// What cannot be scanned is added to `problems` and the scan goes on with the
// rest: a `path` that does not exist, a folder that cannot be read, an entry whose
// type cannot be told, a folder given as a file or a file given as a folder.
// Stops as soon as `cancel` is set, keeping what was found.
void ScanDiskFolder(std::vector<TFileStat>& list, int64_t& total, const std::string& mask,
                    const std::string& path, const std::atomic<bool>& cancel,
                    std::vector<ScanProblem>& problems);

// What `st` says of `path` as a scan entry of `kind`.
TFileStat StatEntry(std::string path, TFileStat::TKind kind, const struct stat& st);

}  // namespace qb
