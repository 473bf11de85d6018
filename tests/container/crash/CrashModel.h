#pragma once

// What a disk could hold after a power loss in the middle of a recorded stretch
// of file operations.
//
// The disk model: a file's bytes and size are durable once the file was synced;
// writes and resizes since its last sync may each have reached the disk fully,
// not at all, or (writes) only in some of their 4096-byte pieces, in any order;
// a write past the end may have left only the new size (its bytes read as zeros).
// Creations, deletions and renames of files are durable once their folder was
// synced; until then they may be lost, latest first (a folder keeps its changes
// in order).

#include <cstdint>
#include <string>
#include <vector>

#include "MemoryStorageEnv.h"

namespace qb::test {

inline constexpr int64_t kDiskPieceSize = 4096;

// How the writes and folder changes that were not durable at the crash came out.
struct TCrashVariant {
  enum class TData : uint8_t {
    All,        // every pending write and resize reached the disk
    None,       // none did
    InOrder,    // the disk wrote them in order and lost power inside one of them
    Scattered,  // each one fully, not at all, torn at piece borders or only grown, independently
  };
  enum class TFolder : uint8_t {
    All,     // every folder change since the last folder sync is there
    None,    // none is
    Prefix,  // the earliest ones are, the later ones are lost
  };
  TData Data = TData::All;
  TFolder Folder = TFolder::All;
  uint32_t Seed = 0;  // for the random choices of InOrder, Scattered and Prefix

  std::string Describe() const;
};

// The extremes and `randomCount` random variants drawn with `seed`.
std::vector<TCrashVariant> CrashVariants(uint32_t seed, int randomCount);

// Walks a recording forwards and builds the disk images of its crash points.
// REQUIRES: `recording` outlives the model.
class TCrashModel {
 public:
  explicit TCrashModel(const TStorageRecording& recording);

  // Crash point p means: the first p operations ran, the others did not.
  size_t PointCount() const { return m_recording.Ops.size() + 1; }
  size_t Point() const { return m_point; }
  // REQUIRES: point >= Point(), point < PointCount().
  void AdvanceTo(size_t point);

  // The files the disk holds for this crash point under `variant`.
  TDiskImage Image(const TCrashVariant& variant) const;

  size_t PendingDataOps() const { return m_pendingData.size(); }
  size_t PendingFolderOps() const { return m_pendingFolder.size(); }
  // The operation that would run next ("end" at the last point).
  std::string NextOp() const;

 private:
  void Apply(size_t opIndex);

  const TStorageRecording& m_recording;
  size_t m_point = 0;
  std::map<uint64_t, TFileBytes> m_synced;    // durable bytes per inode
  std::vector<size_t> m_pendingData;          // write and resize ops not yet synced, in order
  std::map<std::string, uint64_t> m_durable;  // durable names
  std::vector<size_t> m_pendingFolder;        // folder changes not yet synced, in order
};

}  // namespace qb::test
