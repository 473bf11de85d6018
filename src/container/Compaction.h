#pragma once

// Compaction and repair of a media file. Pages freed by deleted sessions stay in
// the file (later runs fill them); compaction gives them back.
//
// In place (CompactMedia): the pages in use after the point where they would fit
// into the free pages before it move there, and the file is cut at that point.
// Two transactions (see MediaJournal.h): the first copies the pages into pages
// that were free (so the journal need not keep their old bytes), points the page
// maps and the directory at them and frees the old ones; the second cuts the
// free end. Only the pages that move are written: far less than a rewrite when
// little is free, never more.
//
// Rewritten (RewriteMedia; repair, re-encryption, and media whose layout a move
// in place cannot handle): the container is written anew with only what its
// directory reaches (live entries, their page maps and data pages), laid out
// tightly, and takes the media file's name in one step (a new container's
// commit). Pages that no entry reaches are gone afterwards.
//
// Data pages are moved as they are stored (checksums and enciphered bytes
// untouched; the new container keeps the old password record and key), so
// nothing is unpacked or enciphered again. Every page is checked against its
// checksum on the way.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "container/SingleFileSystem.h"

namespace qb {

class TStorageEnv;

// How much of a container a rewrite would keep, in pages.
struct TMediaSpace {
  int64_t Pages = 0;      // pages the media file holds now
  int64_t LivePages = 0;  // pages a rewrite keeps (header, bitmaps, directory, maps, data)
  int64_t Slack = 0;      // pages of the layout's own that a rewrite may not give back
  int64_t FreePages() const { return Pages > LivePages ? Pages - LivePages : 0; }
  // More than a quarter of the file is free: worth a rewrite after sessions went.
  bool WorthCompacting() const { return FreePages() * 4 > Pages; }
  // Hardly more than the layout's own slack is free: a rewrite gives nothing back.
  bool AlreadyCompact() const { return FreePages() <= Slack + Pages / 100; }
};

// From the header and the directory alone (no page is read).
TMediaSpace MeasureSpace(TSingleFileSystem& FileSystem);

struct TRewriteOptions {
  // Repair: the entries a full check finds damaged (ContainerCheck.h) are left
  // out with what lies below them and listed, instead of stopping the rewrite.
  bool LeaveOutDamaged = false;
  // Tried for files with their own password when their blocks are checked.
  std::string FilePassword;
  // A new container password (re-encryption): the new file gets its own password
  // record and key, and every page enciphered with the old container key (or,
  // from a container without a password, every data page) is enciphered with the
  // new one. Files with their own password keep their pages as they are.
  std::optional<TSingleFileSystem::TNewKey> NewKey;
  // Called as pages are copied, with bytes done and bytes in all. Returning false
  // stops the rewrite; the media file stays as it was.
  using TProgress = std::function<bool(int64_t done, int64_t total)>;
  TProgress Progress;
};

struct TRewriteResult {
  int64_t OldSize = 0;  // bytes of the container before and after
  int64_t NewSize = 0;
  int64_t Files = 0;  // entries kept
  int64_t Folders = 0;
  // Entries left out by a repair: "<path>: <its first problem>".
  std::vector<std::string> LeftOut;
  // Live records that no path from the root reaches (their parent is gone, is a
  // file or leads round in a loop): dropped with their pages.
  int64_t Unreachable = 0;
  // Opening rolled back what an interrupted run had left.
  bool RolledBack = false;
  // Compacted by moving pages inside the media file rather than rewritten.
  bool InPlace = false;
};

// Thrown when the Progress callback stopped the rewrite.
struct ERewriteStopped : std::exception {
  const char* what() const noexcept override { return "stopped before the end; the media file is as it was"; }
};

// Rewrites the media file `Media` (container password `Password`) as described
// above. Throws ESFSError when the media cannot be read (naming the file or page
// that failed; without LeaveOutDamaged a damaged file stops the rewrite) or the
// new container cannot be written (full disk); the media file is then as it was.
// REQUIRES: the caller holds the media file's lock.
TRewriteResult RewriteMedia(const std::string& Media, const std::string& Password, const TRewriteOptions& Options,
                            TStorageEnv* Env = nullptr);

// Compacts the media file in place as described above, or, when its layout is
// not one a move in place handles (pages in use that no entry holds, entries no
// folder leads to, damaged page maps) or Options ask for a repair or a new key,
// by RewriteMedia. Throws as RewriteMedia; the media file is then as it was, or,
// when only the cut failed, holds the same entries at their new places.
// REQUIRES: the caller holds the media file's lock.
TRewriteResult CompactMedia(const std::string& Media, const std::string& Password, const TRewriteOptions& Options,
                            TStorageEnv* Env = nullptr);

}  // namespace qb
