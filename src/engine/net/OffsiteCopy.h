#pragma once

// The off-site copy of a media file in a remote store (engine/net/RemoteStore.h).
//
// The copy of "backup.qvd" lives in the folder "backup.qvd.offsite" of the store:
//   chunks/<sha256>   the media file cut every 512 KiB, each piece named by its hash
//   manifest          the file's name and size and the list of its pieces in order
// A piece is sent only when the copy lacks it, so a run that changed a few pages
// and appended a session sends those pages' pieces and the new ones. The manifest is
// replaced atomically and last; pieces the old manifest used and the new one does
// not are removed only after it. A transfer stopped at any point therefore leaves
// the earlier copy whole, and the pieces that did arrive count on the next run.
// The layout is described in docs/media-format.md.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/net/RemoteStore.h"

namespace qb {

// Smaller pieces send less after a run (1.7% of a 400 MB media file grown by 1%,
// against 2.3% with 1 MiB) but make more objects and requests per GB.
inline constexpr uint64_t kOffsiteChunkSize = 512 * 1024;

// A manifest as stored.
struct TOffsiteManifest {
  std::string Name;  // the media file's name, without its folder
  uint64_t Size = 0;
  uint64_t ChunkSize = kOffsiteChunkSize;
  std::vector<std::string> Chunks;  // hex SHA-256 of each piece, in file order

  std::string Text() const;
  // False with `error` set for a text that is not a whole, intact manifest.
  static bool Parse(const std::string& text, TOffsiteManifest& out, std::string& error);
};

// The folder of the copy of `mediaName` in a store: the name with every byte
// outside [A-Za-z0-9._-] replaced by "_", then ".offsite".
std::string OffsiteFolderName(const std::string& mediaName);

// Called now and then during a transfer: payload bytes moved so far of `total`.
using TOffsiteProgress = std::function<void(uint64_t done, uint64_t total)>;

struct TOffsiteResult {
  bool Ok = false;
  std::string Reason;  // one line, no secret; empty on success
  uint64_t Size = 0;   // the media file's size
  uint64_t BytesSent = 0, BytesReceived = 0;
  size_t ChunksMoved = 0, Chunks = 0;  // pieces sent (or fetched), pieces in all
  bool UpToDate = false;               // nothing needed sending (or fetching)
};

// Brings the store's copy of `mediaFile` up to date. `stateFile` keeps, between
// runs, the manifest last sent and the pieces sent since (it is rewritten; its
// folder is created). Checks every piece against its hash as it is read for
// sending: a media file that changes meanwhile fails the transfer.
TOffsiteResult SendOffsiteCopy(TRemoteStore& store, TRemoteIo& io, const std::filesystem::path& mediaFile,
                               const std::filesystem::path& stateFile, const TOffsiteProgress& progress = {});

// Fetches the copy of the media file named `mediaName` into `target`, through
// "<target>.part": pieces already there from an interrupted fetch are kept. The
// part file takes the name `target` only when every piece checked out. An
// existing `target` is replaced only with `replace`.
TOffsiteResult FetchOffsiteCopy(TRemoteStore& store, TRemoteIo& io, const std::string& mediaName,
                                const std::filesystem::path& target, bool replace,
                                const TOffsiteProgress& progress = {});

}  // namespace qb
