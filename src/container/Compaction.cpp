#include "container/Compaction.h"

#include <algorithm>
#include <map>
#include <memory>
#include <span>

#include "container/Checksum.h"
#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/MediaJournal.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "container/SingleFileSystem.h"
#include "container/StorageEnv.h"
#include "container/UserFilePageMapManager.h"

namespace qb {

namespace {

// Pages moved per transfer (1 MiB with the standard page size).
constexpr int32_t kChunkPages = 256;

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Record `index` or a folder above it was left out.
bool BelowLeftOut(const TDIRArray& items, int32_t index, const std::map<int32_t, std::string>& leftOut) {
  for (int32_t steps = 0; index >= 0 && index < items.Count() && steps <= items.Count(); ++steps) {
    if (leftOut.count(index) != 0) return true;
    index = items.Item(index).ParentID;
  }
  return false;
}

// Which records a path from the root reaches: neither deleted nor left out, under
// a chain of such folders that ends at the root. Counts the live records that
// are not reached although neither they nor a folder above them were left out.
std::vector<uint8_t> ReachableRecords(const TDIRArray& items, const std::map<int32_t, std::string>& leftOut,
                                      int64_t& unreachable) {
  enum : uint8_t { kUnknown, kLive, kDead, kOnPath };
  const int32_t count = items.Count();
  std::vector<uint8_t> state(static_cast<size_t>(count), kUnknown);
  std::vector<int32_t> path;
  for (int32_t i = 0; i < count; ++i) {
    path.clear();
    int32_t at = i;
    uint8_t verdict = kLive;
    for (;;) {
      if (at == -1) break;  // the root
      if (at < 0 || at >= count) {
        verdict = kDead;
        break;
      }
      const uint8_t known = state[static_cast<size_t>(at)];
      if (known == kLive || known == kDead) {
        verdict = known;
        break;
      }
      const TDIRRecord& rec = items.Item(at);
      // A loop, a deleted record, or an entry below a file.
      if (known == kOnPath || rec.Deleted != 0 || (at != i && rec.IsDirectory == 0) || leftOut.count(at) != 0) {
        verdict = kDead;
        break;
      }
      state[static_cast<size_t>(at)] = kOnPath;
      path.push_back(at);
      at = rec.ParentID;
    }
    // A record on the path whose own chain was fine may still be dead because of
    // what lies above it: the verdict holds for the whole path.
    for (int32_t p : path) state[static_cast<size_t>(p)] = verdict;
    if (path.empty() && state[static_cast<size_t>(i)] == kUnknown) state[static_cast<size_t>(i)] = kDead;
  }
  std::vector<uint8_t> keep(static_cast<size_t>(count), 0);
  unreachable = 0;
  for (int32_t i = 0; i < count; ++i) {
    keep[static_cast<size_t>(i)] = state[static_cast<size_t>(i)] == kLive;
    if (!keep[static_cast<size_t>(i)] && items.Item(i).Deleted == 0 && !BelowLeftOut(items, i, leftOut)) ++unreachable;
  }
  return keep;
}

// The first N data pages of a file, from its map chain. Throws ESFSError when
// the chain is damaged.
std::vector<int32_t> DataPages(TUserFilePageMapManager& maps, TDIRRecord rec, int32_t n) {
  if (rec.FirstMapPageNo == -1) throw ESFSError("the file has no page map");
  TIntegerArray* mapPages = nullptr;
  TIntegerArray* dataPages = nullptr;
  maps.GetMaps(rec, mapPages, dataPages);
  const auto& values = dataPages->Values();
  if (static_cast<int32_t>(values.size()) < n) throw ESFSError("the page map is shorter than the file");
  return {values.begin(), values.begin() + n};
}

// Moves stored pages from one container to another, whole: header, checksum
// and data bytes as they are.
class TPageMover {
 public:
  TPageMover(TPageFileManager& from, TPageFileManager& to, const TRewriteOptions& options, int64_t total)
      : m_from(from), m_to(to), m_options(options), m_total(total), m_pageSize(from.Header.PageSize) {
    m_buffer.resize(static_cast<size_t>(kChunkPages) * static_cast<size_t>(m_pageSize));
  }

  // Reads the pages `src`, checks each against its checksum and writes them to
  // the pages `dst` of the target. Returns what could not be read, or "" when all
  // was well. Throws ESFSError when the target cannot be written, and
  // ERewriteStopped.
  // With `recipher` the data is deciphered with the source's container key (when
  // enciphered) and enciphered with the target's.
  std::string Move(std::span<const int32_t> src, std::span<const int32_t> dst, bool recipher) {
    const size_t stride = static_cast<size_t>(m_pageSize);
    const size_t dataSize = stride - kPageHeaderSize;
    for (size_t first = 0; first < src.size(); first += kChunkPages) {
      const size_t n = std::min(src.size() - first, static_cast<size_t>(kChunkPages));
      for (size_t j = 0; j < n;) {
        const size_t k = RunEnd(src, first, j, n);
        const int64_t want = static_cast<int64_t>((k - j) * stride);
        const int64_t got = m_from.ReadStoredPages(src[first + j], static_cast<int32_t>(k - j), &m_buffer[j * stride]);
        if (got < want)
          return "page " + std::to_string(src[first + j] + got / m_pageSize) + " cannot be read";
        // The old file goes once the new one is complete: its pages need not stay cached.
        m_from.File().DropCached(m_from.PageOffset(src[first + j]), want);
        j = k;
      }
      for (size_t j = 0; j < n; ++j) {
        const uint8_t* at = &m_buffer[j * stride];
        const TPageHeader header = DecodePageHeader(std::span<const uint8_t, kPageHeaderSize>(at, kPageHeaderSize));
        if (!VerifyChecksum(header.ChecksumKind, std::span<const uint8_t>(at + kPageHeaderSize, dataSize),
                            header.Checksum))
          return "page " + std::to_string(src[first + j]) + " fails its checksum";
        if (recipher && !Recipher(&m_buffer[j * stride]))
          return "page " + std::to_string(src[first + j]) + " cannot be enciphered anew";
      }
      for (size_t j = 0; j < n;) {
        const size_t k = RunEnd(dst, first, j, n);
        if (!m_to.WriteStoredPages(dst[first + j], static_cast<int32_t>(k - j), &m_buffer[j * stride]))
          throw ESFSError("the new media file could not be written (is the disk full?)");
        m_to.StartWriteBack(dst[first + j], static_cast<int32_t>(k - j));
        j = k;
      }
      m_done += static_cast<int64_t>(n * stride);
      if (m_options.Progress && !m_options.Progress(m_done, m_total)) throw ERewriteStopped();
    }
    return {};
  }

 private:
  bool Recipher(uint8_t* at) {
    TPageHeader header = DecodePageHeader(std::span<const uint8_t, kPageHeaderSize>(at, kPageHeaderSize));
    std::span<uint8_t> data(at + kPageHeaderSize, static_cast<size_t>(m_pageSize) - kPageHeaderSize);
    if (header.CipherType == ctPageCipher && !m_from.DecodeBuffer(data, m_from.PageKey(), ctPageCipher)) return false;
    if (!m_to.EncodeBuffer(data, m_to.PageKey(), ctPageCipher)) return false;
    header.CipherType = ctPageCipher;
    header.Checksum = ComputeChecksum(header.ChecksumKind, data);
    EncodePageHeader(header, std::span<uint8_t, kPageHeaderSize>(at, kPageHeaderSize));
    return true;
  }

  // The end of the run of consecutive page numbers that starts at j (below n).
  static size_t RunEnd(std::span<const int32_t> pages, size_t first, size_t j, size_t n) {
    size_t k = j + 1;
    while (k < n && pages[first + k] == pages[first + k - 1] + 1) ++k;
    return k;
  }

  TPageFileManager& m_from;
  TPageFileManager& m_to;
  const TRewriteOptions& m_options;
  int64_t m_total;
  int64_t m_done = 0;
  int32_t m_pageSize;
  std::vector<uint8_t> m_buffer;
};

}  // namespace

TMediaSpace MeasureSpace(TSingleFileSystem& FileSystem) {
  TPageFileManager& pf = FileSystem.PageFile();
  const TContainerHeader& h = pf.Header;
  TMediaSpace space;
  space.Pages = CeilDiv(pf.LogicalSize(), h.PageSize);
  const TDIRArray& items = FileSystem.DIR().Items();
  int64_t live = 1 + h.PFSPageCount + 2LL * h.GAMPageCount + CeilDiv(items.LiveCount(), FileSystem.DIR().ItemsPerPage());
  TUserFilePageMapManager& maps = FileSystem.PageMaps();
  // Files of more than an extent's pages take whole extents; the rest of the last
  // one goes to small requests later, which the estimate leaves aside.
  const int64_t x = h.ExtentPageCount;
  for (int32_t i = 0; i < items.Count(); ++i) {
    const TDIRRecord& rec = items.Item(i);
    if (rec.Deleted != 0 || rec.IsDirectory != 0) continue;
    const int64_t n = maps.PagesForSize(rec.Size);
    live += (n > x ? CeilDiv(n, x) * x : n) + CeilDiv(n, maps.EntriesPerMapPage());
  }
  space.LivePages = live;
  space.Slack = 2 * x;
  return space;
}

TRewriteResult RewriteMedia(const std::string& Media, const std::string& Password, const TRewriteOptions& Options,
                            TStorageEnv* Env) {
  TStorageEnv& env = Env ? *Env : TStorageEnv::Disk();
  TRewriteResult result;
  result.RolledBack = RollBackMediaJournal(Media, env);
  auto source = std::make_unique<TSingleFileSystem>(Media, fmOpenRead | fmShareDenyNone, Password, "", "",
                                                    TSFSCompressionLevel::sfsNone, -1, Env);
  TPageFileManager& from = source->PageFile();
  TUserFilePageMapManager& sourceMaps = source->PageMaps();
  const TDIRArray& items = source->DIR().Items();
  result.OldSize = from.LogicalSize();
  std::map<int32_t, std::string> damaged;
  if (Options.LeaveOutDamaged) {
    damaged = CheckContainer(*source, Options.FilePassword).DamagedEntries;
    for (const auto& [index, problem] : damaged) result.LeftOut.push_back(problem);
  }
  std::vector<uint8_t> keep = ReachableRecords(items, damaged, result.Unreachable);
  const int32_t count = items.Count();
  auto pagesOf = [&](int32_t i) {
    const TDIRRecord& rec = items.Item(i);
    return rec.IsDirectory != 0 ? 0 : sourceMaps.PagesForSize(rec.Size);
  };

  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i)
    if (keep[static_cast<size_t>(i)]) total += static_cast<int64_t>(pagesOf(i)) * from.Header.PageSize;
  // Kept records are numbered anew in their old order.
  std::vector<int32_t> newIndex(static_cast<size_t>(count), -1);
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i)
    if (keep[static_cast<size_t>(i)]) newIndex[static_cast<size_t>(i)] = kept++;

  auto target = Options.NewKey
                    ? TSingleFileSystem::CreateLike(Media, *source, from.File().PartSize(), *Options.NewKey, Env)
                    : TSingleFileSystem::CreateLike(Media, *source, from.File().PartSize(), Env);
  try {
    TUserFilePageMapManager& targetMaps = target->PageMaps();
    TPageMover mover(from, target->PageFile(), Options, total);
    std::vector<TDIRRecord> records;
    records.reserve(static_cast<size_t>(kept));
    for (int32_t i = 0; i < count; ++i) {
      if (!keep[static_cast<size_t>(i)]) continue;
      TDIRRecord rec = items.ReadItem(i);
      rec.ParentID = rec.ParentID < 0 ? -1 : newIndex[static_cast<size_t>(rec.ParentID)];
      rec.FirstMapPageNo = -1;
      const int32_t n = pagesOf(i);
      if (rec.IsDirectory != 0) {
        ++result.Folders;
      } else {
        ++result.Files;
      }
      if (n > 0) {
        std::vector<int32_t> src;
        try {
          src = DataPages(sourceMaps, items.Item(i), n);
        } catch (const ESFSError& e) {
          throw ESFSError(items.BuildPath(i) + ": " + e.what());
        }
        if (!targetMaps.AppendPages(rec, n, false))
          throw ESFSError("the new media file could not grow (is the disk full?)");
        std::vector<int32_t> dst = DataPages(targetMaps, rec, n);
        // A file with its own password keeps its own key.
        const std::string problem = mover.Move(src, dst, Options.NewKey && rec.Encrypted == 0);
        if (!problem.empty()) throw ESFSError(items.BuildPath(i) + ": " + problem);
      }
      records.push_back(std::move(rec));
    }
    if (!target->DIR().FillEmpty(std::move(records)))
      throw ESFSError("the new media file could not grow (is the disk full?)");
    source.reset();
    target->Commit();
  } catch (...) {
    try {
      target->Rollback();
    } catch (const std::exception&) {
      // Left to the next opener: until the rename the media file is the old one.
    }
    throw;
  }
  result.NewSize = target->PageFile().LogicalSize();
  return result;
}

}  // namespace qb
