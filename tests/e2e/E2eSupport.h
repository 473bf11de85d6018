#pragma once

// What the whole-program tests share: generated trees, jobs written into a data
// folder through the model, tree comparison.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "model/BackupTypes.h"

namespace qb::test {

namespace fs = std::filesystem;

struct JobSpec {
  std::string Name = "Job";
  std::string Media;
  std::vector<std::string> Folders;
  std::vector<std::string> Files;
  TCompressionType Compression = TCompressionType::ctNoCompress;
  TCustomCompressionLevel Custom = TCustomCompressionLevel::clNone;
  TMediaHandle Handle = TMediaHandle::mhAppend;
  TBackupType Type = TBackupType::bstNormal;
  bool Verify = false;
  bool ListAllFiles = false;
  std::string Password;  // empty: not protected
  int EveryMinutes = 0;  // > 0: an enabled "every N minutes" schedule
  TBackupTo BackupTo = TBackupTo::btFile;
  int PackSmall = 0;  // > 0: files below this many bytes go into the session's pack
};

// Adds a job to config.dat in `dataDir` (created when missing); returns its ID.
std::string AddJob(const fs::path& dataDir, const JobSpec& spec);
// Adds a session entry with a given ID to a job in config.dat.
void AddSession(const fs::path& dataDir, const std::string& jobId, const std::string& sessionId);
// IDs of a job's sessions as config.dat lists them.
std::vector<std::string> SessionIds(const fs::path& dataDir, const std::string& jobId);

// A deterministic folder tree of about `bytes` bytes: text and random files,
// nested folders, an empty file, a hidden file, names with blanks and non-ASCII.
void MakeTree(const fs::path& root, uint64_t bytes, uint32_t seed);
// Differences between two trees' files ("missing x", "extra x", "differs x").
std::vector<std::string> CompareTrees(const fs::path& expected, const fs::path& actual);
size_t CountFiles(const fs::path& root);

// Hands a tree to another user (tests that need a file the CLI cannot read run
// the CLI as that user when they run as root).
void ChownTree(const fs::path& root, int uid);

std::vector<std::string> SplitLines(const std::string& text, const std::string& eol = "\n");

}  // namespace qb::test

// A CLI result with the expected exit code; shows both streams when it differs.
#define EXPECT_RUN(result, code) \
  EXPECT_EQ((result).exitCode, code) << "stdout:\n" << (result).out << "stderr:\n" << (result).err
