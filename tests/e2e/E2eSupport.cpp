/*
 * Helpers for the end-to-end tests that build inputs and check outputs. The job and session
 * helpers each open a TBackupManager on the data folder, load it, change or read it and save it,
 * so every call is a full round trip through the stored configuration. MakeTree builds a folder
 * tree from a seeded generator, so one seed always yields the same files. CompareTrees and
 * CountFiles inspect the trees the CLI restores, ChownTree hands a tree to another user, and
 * SplitLines cuts CLI output into lines.
 */
#include "E2eSupport.h"

#include <unistd.h>

#include <fstream>
#include <map>
#include <random>
#include <stdexcept>

#include "model/BackupManager.h"
#include "model/Utils.h"
#include "scheduler/Scheduler.h"
#include "support/TempDir.h"

namespace qb::test {

namespace {
// Only the data folder is set; every other option keeps its default.
TManagerOptions OptionsFor(const fs::path& dataDir) {
  TManagerOptions options;
  options.DataDir = dataDir;
  return options;
}
}  // namespace

std::string AddJob(const fs::path& dataDir, const JobSpec& spec) {
  TBackupManager manager(OptionsFor(dataDir));
  manager.Load();
  TCustomBackupJob* job = manager.NewJob();
  job->Name = spec.Name;
  job->MediaFileName = spec.Media;
  for (const auto& f : spec.Folders) job->AddUserFolder(f);
  for (const auto& f : spec.Files) job->AddUserFile(f);
  job->CompressionType = spec.Compression;
  job->CustomCompressionLevel = spec.Custom;
  job->MediaHandle = spec.Handle;
  job->BackupType = spec.Type;
  job->BackupTo = spec.BackupTo;
  job->VerifyBackupAccuracy = spec.Verify;
  job->ReportListAllFiles = spec.ListAllFiles;
  job->PackSmallFiles = spec.PackSmall;
  // An empty password leaves the job unprotected; otherwise only the MD5 text of the password is
  // stored.
  if (!spec.Password.empty()) {
    job->Password = true;
    job->PasswordText = MD5Print(MD5String(spec.Password));
  }
  if (spec.EveryMinutes > 0) {
    // Due at once: the last run lies one interval and a minute back.
    auto& schedule = dynamic_cast<TScheduler&>(job->Scheduler());
    schedule.SetEnabled(true);
    schedule.Interval = TScheduleInterval::siEvery;
    schedule.EveryMinutes = spec.EveryMinutes;
    // LastRun counts in days, so minutes are divided by 1440; EveryMinutes = 5 puts the last run
    // 6/1440 days back.
    schedule.LastRun = Now() - (spec.EveryMinutes + 1) / 1440.0;
  }
  manager.Save();
  return job->ID;
}

void AddSession(const fs::path& dataDir, const std::string& jobId, const std::string& sessionId) {
  TBackupManager manager(OptionsFor(dataDir));
  manager.Load();
  TCustomBackupJob* job = manager.FindJob(jobId);
  if (!job) throw std::runtime_error("no job " + jobId);
  // The new session's ID is overwritten with the caller's.
  job->NewSession()->ID = sessionId;
  manager.Save();
}

std::vector<std::string> SessionIds(const fs::path& dataDir, const std::string& jobId) {
  TBackupManager manager(OptionsFor(dataDir));
  manager.Load();
  std::vector<std::string> ids;
  // An unknown job yields an empty list rather than an error.
  if (TCustomBackupJob* job = manager.FindJob(jobId))
    for (const auto& s : job->Sessions) ids.push_back(s->ID);
  return ids;
}

void MakeTree(const fs::path& root, uint64_t bytes, uint32_t seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"backup", "media", "session", "restore", "quill", "bay",
                                "folder", "file",  "the",     "of",      "and",   "data"};
  // The empty entry stands for the root itself.
  const char* folders[] = {
      "", "docs", "docs/letters", "photos/2024/summer", ".config/app", "Ünïcode folder", "deep/a/b/c/d/e"};
  for (const char* f : folders) fs::create_directories(root / f);
  WriteFileBytes(root / "empty.bin", "");
  WriteFileBytes(root / ".config/app/settings.ini", "[main]\nkey=value\n");
  // The empty file and the settings file are not counted in `written`.
  uint64_t written = 0;
  int n = 0;
  while (written < bytes) {
    // Files go round-robin over the folders: n = 8 lands in "docs".
    const fs::path folder = root / folders[static_cast<size_t>(n) % std::size(folders)];
    std::string content;
    const int kind = n % 4;
    // Mostly small files, now and then one that spans several container blocks.
    size_t size = (n % 17 == 16) ? 700000 + rng() % 900000 : 100 + rng() % 60000;
    // The last file is cut short, so the counted files total exactly `bytes`.
    if (written + size > bytes) size = static_cast<size_t>(bytes - written);
    content.reserve(size);
    if (kind == 0) {  // random bytes
      while (content.size() < size) content.push_back(static_cast<char>(rng()));
    } else {  // text
      while (content.size() < size) {
        content += words[rng() % std::size(words)];
        content += (rng() % 12 == 0) ? '\n' : ' ';
      }
      // The last word may be cut off partway.
      content.resize(size);
    }
    std::string name = "file " + std::to_string(n) + (kind == 0 ? ".bin" : ".txt");
    // The rename keeps ".txt" even for random content: n = 12 is kind 0 but named "naïve-12.txt".
    if (n % 9 == 3) name = "naïve-" + std::to_string(n) + ".txt";
    WriteFileBytes(folder / name, content);
    written += size;
    ++n;
  }
}

std::vector<std::string> CompareTrees(const fs::path& expected, const fs::path& actual) {
  std::map<std::string, fs::path> a, b;
  auto collect = [](const fs::path& root, std::map<std::string, fs::path>& into) {
    std::error_code ec;
    // A missing root counts as an empty tree, so every file of the other tree is reported.
    if (!fs::exists(root, ec)) return;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) into[fs::relative(e.path(), root).string()] = e.path();
  };
  collect(expected, a);
  collect(actual, b);
  std::vector<std::string> diffs;
  for (const auto& [rel, path] : a) {
    auto it = b.find(rel);
    if (it == b.end())
      diffs.push_back("missing " + rel);
    else if (ReadFileBytes(path) != ReadFileBytes(it->second))
      diffs.push_back("differs " + rel);
  }
  for (const auto& [rel, path] : b)
    if (!a.count(rel)) diffs.push_back("extra " + rel);
  return diffs;
}

size_t CountFiles(const fs::path& root) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) n += e.is_regular_file();
  return n;
}

void ChownTree(const fs::path& root, int uid) {
  // The root is changed with chown and its entries with lchown, so symlinks change rather than
  // their targets; the group takes the same number as the user, and the first failure throws.
  if (::chown(root.c_str(), uid, uid) != 0) throw std::runtime_error("chown failed");
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (::lchown(e.path().c_str(), uid, uid) != 0) throw std::runtime_error("chown failed");
}

std::vector<std::string> SplitLines(const std::string& text, const std::string& eol) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // Empty text yields no lines and a trailing separator adds no empty last line: "a\nb\n" gives
  // {"a","b"}, while "a\n\nb" gives {"a","","b"}.
  while (pos < text.size()) {
    size_t end = text.find(eol, pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + eol.size();
  }
  return lines;
}

}  // namespace qb::test
