#pragma once

// The file list of a backup: what a job's folder and file entries find on disk.

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/Excludes.h"
#include "model/FileTable.h"

namespace qb {

struct ScanProblem {
  std::string Path;
  std::string Reason;  // the system's text, e.g. "Permission denied"
};

// A job's exclude rules for a scan, and what they left out.
struct TScanExcludes {
  const TExcludeRules* Rules = nullptr;  // none: nothing is excluded
  int64_t Files = 0;                     // files and links left out by a pattern
  int64_t Folders = 0;                   // folders left out, not entered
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
//
// With `excludes`, a folder scan leaves out what its rules exclude below `path`
// (paths relative to it), counting it there: an excluded folder is neither listed
// nor entered. A single file is never excluded.
void ScanDiskFolder(std::vector<TFileStat>& list, int64_t& total, const std::string& mask, const std::string& path,
                    const std::atomic<bool>& cancel, std::vector<ScanProblem>& problems,
                    TScanExcludes* excludes = nullptr);

}  // namespace qb
