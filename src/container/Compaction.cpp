#include "container/Compaction.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <span>

#include "container/Checksum.h"
#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/FreeSpaceManager.h"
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
  // With `intoFree` the target pages were free when the target's transaction
  // began (see TPageFileManager::WriteStoredPages).
  TPageMover(TPageFileManager& from, TPageFileManager& to, const TRewriteOptions& options, int64_t total,
             bool intoFree = false)
      : m_from(from),
        m_to(to),
        m_options(options),
        m_total(total),
        m_pageSize(from.Header.PageSize),
        m_intoFree(intoFree) {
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
        if (got < want) return "page " + std::to_string(src[first + j] + got / m_pageSize) + " cannot be read";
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
        if (!m_to.WriteStoredPages(dst[first + j], static_cast<int32_t>(k - j), &m_buffer[j * stride], m_intoFree))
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
  bool m_intoFree;
  std::vector<uint8_t> m_buffer;
};

// The pages a compaction in place may move, by owner.
struct TOwnedPages {
  struct TFile {
    int32_t Index = 0;
    std::vector<int32_t> Maps, Data;
  };
  std::vector<int32_t> Dir;    // in chain order
  std::vector<TFile> Files;    // in record order
  std::vector<uint8_t> Owned;  // by page number: 1 when some owner above holds it
};

// Every live record's map and data pages and the directory pages; nullopt when
// the layout is not one a move in place can handle: a page held twice or by
// nobody (leaked), a record no path reaches, a damaged chain. The rewrite
// handles those (or reports them).
std::optional<TOwnedPages> FindOwners(TSingleFileSystem& fs) {
  TPageFileManager& pf = fs.PageFile();
  TFreeSpaceManager& space = fs.FreeSpace();
  const TDIRArray& items = fs.DIR().Items();
  int64_t unreachable = 0;
  ReachableRecords(items, {}, unreachable);
  if (unreachable > 0) return std::nullopt;
  const int32_t pageCount = pf.Header.PageCount;
  const int32_t first = pf.Header.FirstExtentPage;
  TOwnedPages owners;
  owners.Owned.assign(static_cast<size_t>(std::max(pageCount, 0)), 0);
  auto own = [&](int32_t p) {
    if (p < first || p >= pageCount || owners.Owned[static_cast<size_t>(p)] != 0 || space.IsBitmapPage(p) ||
        space.IsPageFree(p))
      return false;
    owners.Owned[static_cast<size_t>(p)] = 1;
    return true;
  };
  for (int32_t p : fs.DIR().DIRPageMap().Values()) {
    if (!own(p)) return std::nullopt;
    owners.Dir.push_back(p);
  }
  for (int32_t i = 0; i < items.Count(); ++i) {
    TDIRRecord rec = items.Item(i);
    if (rec.Deleted != 0 || rec.FirstMapPageNo == -1) continue;
    if (rec.IsDirectory != 0) return std::nullopt;
    TIntegerArray* mapPages = nullptr;
    TIntegerArray* dataPages = nullptr;
    try {
      fs.PageMaps().GetMaps(rec, mapPages, dataPages);
    } catch (const ESFSError&) {
      return std::nullopt;
    }
    TOwnedPages::TFile file{i, mapPages->Values(), dataPages->Values()};
    for (int32_t p : file.Maps)
      if (!own(p)) return std::nullopt;
    for (int32_t p : file.Data)
      if (!own(p)) return std::nullopt;
    owners.Files.push_back(std::move(file));
  }
  // Every page in use is a bitmap page or has its owner.
  for (int32_t p = first; p < pageCount; ++p)
    if (!space.IsPageFree(p) && !space.IsBitmapPage(p) && owners.Owned[static_cast<size_t>(p)] == 0)
      return std::nullopt;
  return owners;
}

// The first page C from which on the pages in use fit into the free pages
// before it: moving them there lets the file end at C. Bitmap pages stay.
int32_t FindCut(const TOwnedPages& owners, TFreeSpaceManager& space, int32_t first, int32_t end) {
  int64_t need = 0;
  for (int32_t p = first; p < end; ++p) need += owners.Owned[static_cast<size_t>(p)];
  int64_t free = 0;
  int32_t cut = first;
  while (cut < end && need > free) {
    need -= owners.Owned[static_cast<size_t>(cut)];
    free += space.IsPageFree(cut) ? 1 : 0;
    ++cut;
  }
  return cut;
}

// Compaction in place (see Compaction.h); nullopt when the media needs the rewrite.
std::optional<TRewriteResult> CompactInPlace(const std::string& Media, const std::string& Password,
                                             const TRewriteOptions& Options, TStorageEnv* Env) {
  TStorageEnv& env = Env ? *Env : TStorageEnv::Disk();
  TRewriteResult result;
  result.InPlace = true;
  result.RolledBack = RollBackMediaJournal(Media, env);
  // A wrong key would encipher the directory pages it moves with garbage.
  if (!TSingleFileSystem::CheckPassword(Media, Password, Env)) throw ESFSError(Media + ": wrong container password");
  TSingleFileSystem fs(Media, fmOpenReadWrite, Password, "", "", TSFSCompressionLevel::sfsNone, -1, Env);
  TPageFileManager& pf = fs.PageFile();
  TFreeSpaceManager& space = fs.FreeSpace();
  result.OldSize = pf.LogicalSize();
  std::optional<TOwnedPages> owners = FindOwners(fs);
  if (!owners) return std::nullopt;
  for (int32_t i = 0; i < fs.DIR().Items().Count(); ++i) {
    const TDIRRecord& rec = fs.DIR().Items().Item(i);
    if (rec.Deleted == 0) ++(rec.IsDirectory != 0 ? result.Folders : result.Files);
  }
  const int32_t first = pf.Header.FirstExtentPage;
  const int32_t end = first + space.ExtentCount() * pf.Header.ExtentPageCount;
  const int32_t cut = FindCut(*owners, space, first, end);

  // The free pages before the cut, lowest first, take the pages after it in the
  // order of their owners, so that what belonged together stays together.
  std::map<int32_t, int32_t> moved;
  int32_t next = first;
  auto target = [&](int32_t p) {
    while (next < cut && !space.IsPageFree(next)) ++next;
    if (next >= cut) throw ESFSError(Media + ": the free pages do not add up");
    moved[p] = next;
    return next++;
  };
  std::vector<int32_t> from, to;  // data pages
  for (int32_t p : owners->Dir)
    if (p >= cut) target(p);
  for (const TOwnedPages::TFile& file : owners->Files) {
    for (int32_t p : file.Data)
      if (p >= cut) {
        from.push_back(p);
        to.push_back(target(p));
      }
    for (int32_t p : file.Maps)
      if (p >= cut) target(p);
  }
  try {
    if (!moved.empty()) {
      std::vector<int32_t> targets;
      for (const auto& [old, now] : moved) targets.push_back(now);
      std::sort(targets.begin(), targets.end());
      space.TakePages(targets);
      // The pages taken were free when the transaction began: nothing of the
      // committed state is overwritten, so the journal need not copy them.
      TPageMover mover(pf, pf, Options, static_cast<int64_t>(from.size()) * pf.Header.PageSize, true);
      const std::string problem = mover.Move(from, to, false);
      if (!problem.empty()) throw ESFSError(Media + ": " + problem);
      fs.DIR().MovePages(moved);
      for (const TOwnedPages::TFile& file : owners->Files) {
        const bool touched = std::any_of(file.Maps.begin(), file.Maps.end(), [&](int32_t p) { return p >= cut; }) ||
                             std::any_of(file.Data.begin(), file.Data.end(), [&](int32_t p) { return p >= cut; });
        if (!touched) continue;
        TDIRRecord rec = fs.DIR().ReadItem(file.Index);
        const int32_t firstMap = rec.FirstMapPageNo;
        fs.PageMaps().Relocate(rec, moved);
        if (rec.FirstMapPageNo != firstMap) fs.DIR().WriteItem(file.Index, rec);
      }
      TIntegerArray old;
      for (const auto& [page, now] : moved) old.Add(page);
      space.FreePages(old, false);
      // The new places are durable and committed before the file gets shorter.
      fs.Commit();
    }
    // A second transaction cuts the free end; every page it cuts off was free
    // when it began, but for bitmap pages given up.
    const TFreeSpaceManager::TShrink shrink = space.Shrink();
    pf.TruncateFree(shrink.FileSize, shrink.DroppedBitmapPages);
    fs.Commit();
  } catch (...) {
    try {
      fs.Rollback();
    } catch (const std::exception&) {
      // Left to the next opener, whose rollback finishes it.
    }
    throw;
  }
  result.NewSize = pf.LogicalSize();
  return result;
}

}  // namespace

TMediaSpace MeasureSpace(TSingleFileSystem& FileSystem) {
  TPageFileManager& pf = FileSystem.PageFile();
  const TContainerHeader& h = pf.Header;
  TMediaSpace space;
  space.Pages = CeilDiv(pf.LogicalSize(), h.PageSize);
  const TDIRArray& items = FileSystem.DIR().Items();
  int64_t live =
      1 + h.PFSPageCount + 2LL * h.GAMPageCount + CeilDiv(items.LiveCount(), FileSystem.DIR().ItemsPerPage());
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

TRewriteResult CompactMedia(const std::string& Media, const std::string& Password, const TRewriteOptions& Options,
                            TStorageEnv* Env) {
  if (!Options.LeaveOutDamaged && !Options.NewKey)
    if (std::optional<TRewriteResult> result = CompactInPlace(Media, Password, Options, Env)) return *result;
  return RewriteMedia(Media, Password, Options, Env);
}

}  // namespace qb
