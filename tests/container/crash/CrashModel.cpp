/*
 * Turns a recorded stretch of storage operations into the disk contents a power loss could leave.
 * TCrashModel steps through the operations with AdvanceTo, and Apply files each one. Writes and
 * resizes wait in m_pendingData until a Sync of their inode folds them into m_synced. Creations,
 * deletions and renames wait in m_pendingFolder until a SyncFolder of their folder folds them into
 * m_durable. Image starts from those durable names and bytes, keeps a prefix of the pending folder
 * changes, and gives each pending data operation a TFate drawn from a generator seeded by the
 * variant.
 */
#include "CrashModel.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace qb::test {

namespace {

const char* DataName(TCrashVariant::TData d) {
  switch (d) {
    case TCrashVariant::TData::All: return "all writes";
    case TCrashVariant::TData::None: return "no writes";
    case TCrashVariant::TData::InOrder: return "writes in order, torn";
    case TCrashVariant::TData::Scattered: return "writes scattered";
  }
  return "?";
}

const char* FolderName(TCrashVariant::TFolder f) {
  switch (f) {
    case TCrashVariant::TFolder::All: return "all folder changes";
    case TCrashVariant::TFolder::None: return "no folder changes";
    case TCrashVariant::TFolder::Prefix: return "earlier folder changes";
  }
  return "?";
}

// What became of one pending write or resize.
struct TFate {
  bool whole = false;
  bool sizeOnly = false;     // a write past the end: only the new size reached the disk
  std::vector<bool> pieces;  // for a torn write: which pieces reached the disk
};

// The pieces of a write at `offset` of `size` bytes, cut at multiples of kDiskPieceSize.
size_t PieceCount(int64_t offset, size_t size) {
  // A zero-size write has no pieces. Example: offset 4000, size 200 gives first 0, last 4199/4096
  // = 1, so 2 pieces.
  if (size == 0) return 0;
  const int64_t first = offset / kDiskPieceSize;
  const int64_t last = (offset + static_cast<int64_t>(size) - 1) / kDiskPieceSize;
  return static_cast<size_t>(last - first + 1);
}

void PutBytes(TFileBytes& file, int64_t offset, const uint8_t* data, size_t size) {
  // Growing with resize zero-fills any gap between the old end and `offset`.
  const size_t end = static_cast<size_t>(offset) + size;
  if (file.size() < end) file.resize(end);
  std::memcpy(file.data() + offset, data, size);
}

void ApplyOp(TFileBytes& file, const TStorageOp& op, const TFate& fate) {
  if (op.Kind == TStorageOpKind::Resize) {
    // For a resize, Offset holds the new size. It takes effect only when whole; a torn or
    // size-only fate leaves the file unchanged.
    if (fate.whole) file.resize(static_cast<size_t>(op.Offset));
    return;
  }
  if (fate.whole) {
    PutBytes(file, op.Offset, op.Bytes.data(), op.Bytes.size());
    return;
  }
  int64_t at = op.Offset;
  const int64_t end = op.Offset + static_cast<int64_t>(op.Bytes.size());
  // Only the length reaches the disk, so the grown bytes stay zero. This step only grows the file
  // and never shrinks it.
  if (fate.sizeOnly && static_cast<int64_t>(file.size()) < end) file.resize(static_cast<size_t>(end));
  // Walks the write one piece at a time, with cuts at multiples of kDiskPieceSize. Offset 4000 and
  // size 200 give piece 0 = [4000,4096) and piece 1 = [4096,4200). A piece index beyond
  // fate.pieces is skipped, so an empty list copies nothing.
  for (size_t piece = 0; at < end; ++piece) {
    const int64_t next = std::min(end, (at / kDiskPieceSize + 1) * kDiskPieceSize);
    if (piece < fate.pieces.size() && fate.pieces[piece])
      PutBytes(file, at, op.Bytes.data() + (at - op.Offset), static_cast<size_t>(next - at));
    at = next;
  }
}

void ApplyFolderChange(std::map<std::string, uint64_t>& names, const TStorageOp& op) {
  switch (op.Kind) {
    // Replaces any inode the name already had.
    case TStorageOpKind::Create: names[op.Name] = op.Inode; break;
    case TStorageOpKind::Delete: names.erase(op.Name); break;
    case TStorageOpKind::Rename: {
      auto it = names.find(op.Name);
      // Renaming a name that is absent, for example one whose creation was lost, changes nothing.
      if (it == names.end()) break;
      const uint64_t inode = it->second;
      names.erase(it);
      names[op.NewName] = inode;
      break;
    }
    default: break;
  }
}

}  // namespace

std::string TCrashVariant::Describe() const {
  std::string out = std::string(DataName(Data)) + ", " + FolderName(Folder);
  // Only the random variants use their seed, so only they show it.
  if (Data == TData::InOrder || Data == TData::Scattered || Folder == TFolder::Prefix)
    out += " (seed " + std::to_string(Seed) + ")";
  return out;
}

std::vector<TCrashVariant> CrashVariants(uint32_t seed, int randomCount) {
  using D = TCrashVariant::TData;
  using F = TCrashVariant::TFolder;
  // The four fixed extremes come first. Then come random variants alternating InOrder and
  // Scattered, each with Prefix folders and its own draw from the generator.
  std::vector<TCrashVariant> out = {
      {D::All, F::All, 0}, {D::None, F::None, 0}, {D::All, F::None, 0}, {D::None, F::All, 0}};
  std::mt19937 rng(seed);
  for (int i = 0; i < randomCount; ++i)
    out.push_back({i % 2 == 0 ? D::InOrder : D::Scattered, F::Prefix, static_cast<uint32_t>(rng())});
  return out;
}

// Every initial file counts as durable: its bytes under its inode and its name pointing at that
// inode.
TCrashModel::TCrashModel(const TStorageRecording& recording) : m_recording(recording) {
  for (const auto& [name, file] : recording.Initial) {
    m_synced[file.Inode] = file.Bytes;
    m_durable[name] = file.Inode;
  }
}

void TCrashModel::AdvanceTo(size_t point) {
  while (m_point < point) Apply(m_point++);
}

std::string TCrashModel::NextOp() const {
  return m_point < m_recording.Ops.size() ? m_recording.Ops[m_point].Describe() : std::string("end");
}

void TCrashModel::Apply(size_t opIndex) {
  const TStorageOp& op = m_recording.Ops[opIndex];
  switch (op.Kind) {
    case TStorageOpKind::Create:
      // operator[] adds an empty entry only if the inode is absent and keeps existing bytes.
      m_synced[op.Inode];  // a new inode starts empty
      m_pendingFolder.push_back(opIndex);
      break;
    case TStorageOpKind::Write:
    case TStorageOpKind::Resize: m_pendingData.push_back(opIndex); break;
    case TStorageOpKind::Sync: {
      // The sync makes each pending write and resize of this inode durable whole, in recorded
      // order. Those of other inodes stay pending in their order.
      TFileBytes& bytes = m_synced[op.Inode];
      std::vector<size_t> still;
      for (size_t i : m_pendingData) {
        const TStorageOp& pending = m_recording.Ops[i];
        if (pending.Inode == op.Inode)
          ApplyOp(bytes, pending, TFate{true, false, {}});
        else
          still.push_back(i);
      }
      m_pendingData.swap(still);
      break;
    }
    case TStorageOpKind::Delete:
    case TStorageOpKind::Rename: m_pendingFolder.push_back(opIndex); break;
    case TStorageOpKind::SyncFolder: {
      std::vector<size_t> still;
      for (size_t i : m_pendingFolder) {
        const TStorageOp& pending = m_recording.Ops[i];
        // Only the changed name (for a rename, the old name) decides which folder sync makes a
        // change durable.
        if (FolderOf(pending.Name) != op.Name) {
          still.push_back(i);
          continue;
        }
        ApplyFolderChange(m_durable, pending);
      }
      m_pendingFolder.swap(still);
      break;
    }
  }
}

TDiskImage TCrashModel::Image(const TCrashVariant& variant) const {
  using D = TCrashVariant::TData;
  using F = TCrashVariant::TFolder;
  std::mt19937 rng(variant.Seed);

  // Which folder changes survived: always the earliest ones.
  size_t keepFolder = 0;
  switch (variant.Folder) {
    case F::All: keepFolder = m_pendingFolder.size(); break;
    case F::None: keepFolder = 0; break;
    // The count ranges over 0..size inclusive, so keeping none and keeping all are both possible.
    case F::Prefix: keepFolder = std::uniform_int_distribution<size_t>(0, m_pendingFolder.size())(rng); break;
  }
  std::map<std::string, uint64_t> names = m_durable;
  for (size_t i = 0; i < keepFolder; ++i) ApplyFolderChange(names, m_recording.Ops[m_pendingFolder[i]]);

  // What became of each pending write and resize.
  std::vector<TFate> fates(m_pendingData.size());
  // Each piece is kept independently according to `keep`.
  auto tear = [&](const TStorageOp& op, TFate& fate, std::bernoulli_distribution keep) {
    fate.pieces.resize(PieceCount(op.Offset, op.Bytes.size()));
    for (size_t p = 0; p < fate.pieces.size(); ++p) fate.pieces[p] = keep(rng);
  };
  switch (variant.Data) {
    case D::All:
      for (TFate& f : fates) f.whole = true;
      break;
    case D::None: break;
    case D::InOrder: {
      // Everything before the cut reached the disk; the write at the cut did in
      // part (its pieces in order: a prefix of them).
      const size_t cut = std::uniform_int_distribution<size_t>(0, fates.size())(rng);
      // A cut equal to fates.size() means every pending operation reached the disk and none was
      // torn.
      for (size_t i = 0; i < cut; ++i) fates[i].whole = true;
      if (cut < fates.size()) {
        const TStorageOp& op = m_recording.Ops[m_pendingData[cut]];
        const size_t n = PieceCount(op.Offset, op.Bytes.size());
        // Between 0 and n leading pieces of the cut write survive, never a later piece without the
        // earlier ones.
        const size_t keep = std::uniform_int_distribution<size_t>(0, n)(rng);
        fates[cut].pieces.assign(n, false);
        for (size_t p = 0; p < keep; ++p) fates[cut].pieces[p] = true;
      }
      break;
    }
    case D::Scattered:
      for (size_t i = 0; i < fates.size(); ++i) {
        // Rolls 0–3 are whole (4 in 10), 4–6 lost (3 in 10), 7–8 torn (2 in 10), and 9 size only
        // (1 in 10).
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
        if (roll < 4)
          fates[i].whole = true;
        else if (roll == 9)
          fates[i].sizeOnly = true;
        else if (roll >= 7)
          tear(m_recording.Ops[m_pendingData[i]], fates[i], std::bernoulli_distribution(0.5));
      }
      break;
  }

  // The bytes of every inode that a name reaches.
  TDiskImage image;
  // Only inodes reached by a surviving name appear in the image. Pending operations on other
  // inodes are dropped.
  for (const auto& [name, inode] : names) {
    auto synced = m_synced.find(inode);
    // An inode with no synced bytes starts empty, then takes its pending operations in recorded
    // order, each by its own fate.
    TFileBytes bytes = synced != m_synced.end() ? synced->second : TFileBytes();
    for (size_t i = 0; i < m_pendingData.size(); ++i) {
      const TStorageOp& op = m_recording.Ops[m_pendingData[i]];
      if (op.Inode == inode) ApplyOp(bytes, op, fates[i]);
    }
    image[name] = {inode, std::move(bytes)};
  }
  return image;
}

}  // namespace qb::test
