#pragma once

// What one backup run stores and what its file table says: the scan list in table
// order, and for each file whether the run copies it or an earlier session of the
// same media file holds it unchanged.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/BackupMedia.h"
#include "model/FileTable.h"

namespace qb {

// The same file as the table knew it: size, modification time, change time and
// mode agree (the change time moves with every write, rename and chmod).
bool Unchanged(const TFileStat& now, const TFileRecord& before);

class TBackupPlan {
 public:
  struct TCounts {
    int64_t New = 0, Changed = 0, Unchanged = 0, Gone = 0;
  };

  // `entries`: what the scan found, in any order, repeats allowed.
  explicit TBackupPlan(std::vector<TFileStat> entries);
  // The session the run writes. REQUIRES: called once, before anything below.
  void Begin(const std::string& sessionId);

  // Files that session `baseId`'s table lists unchanged are held by the session
  // holding them there. False, with nothing taken, when that table cannot be built
  // on: the session has none, it is damaged (`why` says how), or a session holding
  // its files is not in `mediaSessions`. REQUIRES: called once, before Saved.
  bool TakeBase(TCustomBackupMedia& media, TCustomBackupMedia::Owner owner, const std::string& baseId,
                const std::vector<std::string>& mediaSessions, const std::atomic<bool>& cancel, std::string& why);

  const std::vector<TFileStat>& Entries() const { return m_entries; }
  // The run copies entry `i` (a file no earlier session holds).
  bool ToStore(size_t i) const { return m_entries[i].Kind == TFileStat::TKind::File && m_heldBy[i] == kStore; }
  // Entry `i` was copied (`ok`), or could not be: then the table leaves it out.
  void Saved(size_t i, bool ok) { m_heldBy[i] = ok ? 0 : kNotSaved; }
  // Entry `i` was copied into this run's pack, stored at `pack` below the
  // session folder: the table records the slice (its length as the size).
  void SavedPacked(size_t i, const std::string& pack, const TPackSlice& slice);
  // A name below the session folder for this run's pack that no entry's own
  // container path starts with: ".pack\0001", or ".pack1\0001" and so on when
  // the disk has a "/.pack".
  std::string PackName() const;
  const TCounts& Counts() const { return m_counts; }

  // The run's table: every folder and link, every file held by an earlier session
  // and every file copied; a file not copied (failed, or the run was cancelled
  // first) is left out. Reads the targets of links now. The bytes go to `sink`
  // in pieces as they are made.
  void WriteTable(const TFileTableWriter::TSink& sink);

 private:
  static constexpr int32_t kStore = -1;
  static constexpr int32_t kNotSaved = -2;

  std::vector<TFileStat> m_entries;
  std::vector<int32_t> m_heldBy;                     // holder index in m_table, or kStore / kNotSaved
  std::unordered_map<size_t, std::string> m_stored;  // stored paths other than the default
  // Packed files: where their content starts in the pack m_stored names, and
  // the length of what this run packed.
  std::unordered_map<size_t, TPackSlice> m_packed;
  std::optional<TFileTableWriter> m_table;
  TCounts m_counts;
};

}  // namespace qb
