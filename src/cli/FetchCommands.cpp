// fetch: brings a job's off-site copy back as a local media file, with progress
// and resumption; the media file then restores like any other.

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>

#include "cli/Commands.h"
#include "engine/net/RemoteJob.h"
#include "model/BackupJob.h"
#include "model/BackupManager.h"
#include "model/Utils.h"
#include "platform/StopSignals.h"

namespace qb::cli {

namespace {

// Set by the signal handler and handed to the fetch as its stop flag. After a failure, it tells a
// stop apart from other errors.
std::atomic<bool> g_stopFetch{false};

void StopFetch(int) { g_stopFetch = true; }

int Fetch(const GlobalOptions& global, const std::string& jobName, const std::string& output, bool replace) {
  auto manager = OpenManager(global);
  const TCustomBackupJob& job = ResolveJob(*manager, jobName);
  // Refuses jobs without an off-site copy before touching any file, showing the server address for
  // display.
  if (!UsesOffsiteCopy(job))
    throw CommandError("The job \"" + job.Name + "\" keeps no off-site copy (its server is \"" +
                       AddressForDisplay(job.FTPServerName) +
                       "\"): fetch reads sftp://, https://, s3:// and file:// copies.");
  if (job.MediaFileName.empty()) throw CommandError("The job \"" + job.Name + "\" names no media file.");
  // Without -o, the fetched file goes to the job's own media file path.
  const std::filesystem::path target(output.empty() ? job.MediaFileName : output);
  const std::string shown = AddressForDisplay(MakeRemoteSettings(job).Url);

  // Cleared before the handlers are installed, so a stop left over from earlier in the process
  // cannot end this fetch.
  g_stopFetch = false;
  const platform::TStopSignals signals(StopFetch);
  const auto bar = TerminalProgress("Fetching");
  const TOffsiteResult result =
      FetchJobOffsiteCopy(job, job.MediaFileName, target, replace, &g_stopFetch, [&bar](uint64_t done, uint64_t total) {
        if (bar) bar(static_cast<int64_t>(done), static_cast<int64_t>(total));
      });
  if (!result.Ok) {
    std::cerr << "Fetching the off-site copy of \"" << job.Name << "\" from " << shown << " failed: " << result.Reason
              << "\n";
    // A failure after a stop signal exits with kCancelled; any other failure exits with
    // kSomeFilesFailed.
    if (g_stopFetch) return kCancelled;
    return kSomeFilesFailed;
  }
  std::cout << "Fetched " << target.string() << " (" << FormatSize(result.Size) << ") from " << shown << ": "
            << result.ChunksMoved << " of " << result.Chunks << " pieces, " << FormatSize(result.BytesReceived)
            << " received.\n";
  return kOk;
}

}  // namespace

void AddFetchCommands(CLI::App& app, const GlobalOptions& global, int& exitCode) {
  auto* fetch = app.add_subcommand("fetch",
                                   "Fetch a job's off-site copy as a local media file (resumes a stopped fetch); "
                                   "restore from it as from any media file");
  // Held in shared_ptrs because CLI11 writes these after this function returns; the callback
  // copies the pointers.
  auto job = std::make_shared<std::string>();
  auto output = std::make_shared<std::string>();
  auto replace = std::make_shared<bool>(false);
  fetch->add_option("job", *job, "Name or ID of the job")->required();
  fetch->add_option("-o,--output", *output, "Where the media file goes (default: the job's media file)");
  fetch->add_flag("--replace", *replace, "Replace a file that is there (default: refuse)");
  fetch->callback([&global, &exitCode, job, output, replace] {
    exitCode = RunCommand([&] { return Fetch(global, *job, *output, *replace); });
  });
}

}  // namespace qb::cli
