/*
 * Turns the scan list into the plan for one backup run. The constructor sorts and de-duplicates
 * entries into table order and marks every file to be stored. TakeBase walks an earlier session's
 * file table in step with that sorted list; it marks unchanged files as held by their earlier
 * holder and recounts new, changed and gone files. Saved and SavedPacked record each copy as the
 * run goes, and WriteTable streams the holder list and one record per kept entry. Begin must run
 * first: TakeBase copies m_table and WriteTable writes into it, and it is empty until then.
 */
#include "engine/BackupPlan.h"

#include <unistd.h>

#include <algorithm>

namespace qb {

// Only a record that was a file can match, so a folder or link at the same path is never
// unchanged, even when its stat fields agree.
bool Unchanged(const TFileStat& now, const TFileRecord& before) {
  return before.Kind == TFileStat::TKind::File && now.Size == before.Size && now.Modify == before.Modify &&
         now.Change == before.Change && now.Mode == before.Mode;
}

TBackupPlan::TBackupPlan(std::vector<TFileStat> entries) : m_entries(std::move(entries)) {
  // TakeBase's merge walk assumes this PathLess order is the base table's record order; under any
  // other order, matching paths would be passed and counted as both new and gone.
  std::sort(m_entries.begin(), m_entries.end(),
            [](const TFileStat& a, const TFileStat& b) { return PathLess(a.Path, b.Path); });
  // Overlapping sources list a path twice.
  m_entries.erase(std::unique(m_entries.begin(), m_entries.end(),
                              [](const TFileStat& a, const TFileStat& b) { return a.Path == b.Path; }),
                  m_entries.end());
  // Held for the whole run: no room left over from the scan's growing.
  m_entries.shrink_to_fit();
  // Every entry starts as to-be-stored; TakeBase swaps in holder indices for the files it finds
  // unchanged.
  m_heldBy.assign(m_entries.size(), kStore);
  for (const TFileStat& e : m_entries)
    if (e.Kind == TFileStat::TKind::File) ++m_counts.New;
}

void TBackupPlan::Begin(const std::string& sessionId) { m_table.emplace(std::vector<std::string>{sessionId}); }

bool TBackupPlan::TakeBase(TCustomBackupMedia& media, TCustomBackupMedia::Owner owner, const std::string& baseId,
                           const std::vector<std::string>& mediaSessions, const std::atomic<bool>& cancel,
                           std::string& why) {
  // Everything is built in locals and committed only at the end, so a false return leaves the plan
  // exactly as the constructor and Begin left it.
  std::vector<int32_t> heldBy(m_entries.size(), kStore);
  std::unordered_map<size_t, std::string> stored;
  std::unordered_map<size_t, TPackSlice> packed;
  // Works on a copy, so holder indices added during the walk are dropped when the base is
  // rejected; dereferencing the optional needs Begin to have run.
  TFileTableWriter table = *m_table;
  TCounts counts;
  bool holdersPresent = true;
  bool checkedHolders = false;
  size_t i = 0;
  // Counts each file entry before `upTo` as new, moving the cursor `i` that the walk shares; these
  // are entries the base table never reached.
  auto passNew = [&](size_t upTo) {
    for (; i < upTo; ++i)
      if (m_entries[i].Kind == TFileStat::TKind::File) ++counts.New;
  };
  bool found = false;
  try {
    found = media.ReadFileTable(owner, baseId, [&](const TFileRecord& r, const std::vector<std::string>& holders) {
      // Holders are checked only on the first record, and one missing session stops the read with
      // nothing taken.
      if (!checkedHolders) {
        checkedHolders = true;
        for (const std::string& h : holders)
          if (std::find(mediaSessions.begin(), mediaSessions.end(), h) == mediaSessions.end()) {
            why = "session " + h + ", which holds some of its files, is not in the media file";
            holdersPresent = false;
            return false;
          }
      }
      size_t j = i;
      while (j < m_entries.size() && PathLess(m_entries[j].Path, r.Path)) ++j;
      passNew(j);
      if (i < m_entries.size() && m_entries[i].Path == r.Path) {
        const TFileStat& now = m_entries[i];
        if (now.Kind == TFileStat::TKind::File) {
          // A path that was a folder or link and is now a file counts as new.
          if (r.Kind != TFileStat::TKind::File) {
            ++counts.New;
          } else if (Unchanged(now, r)) {
            // The record's holder names a session of the base table; HolderIndex maps it to an
            // index in this run's table.
            heldBy[i] = static_cast<int32_t>(table.HolderIndex(holders[r.Holder]));
            if (!r.Stored.empty()) stored.emplace(i, r.Stored);
            if (r.PackOffset >= 0) packed.emplace(i, TPackSlice{r.PackOffset, r.Size});
            ++counts.Unchanged;
          } else {
            ++counts.Changed;
          }
        } else if (r.Kind == TFileStat::TKind::File) {
          ++counts.Gone;
        }
        ++i;
      } else if (r.Kind == TFileStat::TKind::File) {
        // A base record with no scan entry at its path: if it was a file, it is gone.
        ++counts.Gone;
      }
      // Returning false ends the read early when the run is cancelled.
      return !cancel.load(std::memory_order_relaxed);
    });
  } catch (const EFileTableError& e) {
    why = std::string("its ") + e.what();
    return false;
  }
  if (!found) {
    why = "it has no file table";
    return false;
  }
  if (!holdersPresent) return false;
  // Scan entries after the last base record are new as well.
  passNew(m_entries.size());
  m_heldBy = std::move(heldBy);
  m_stored = std::move(stored);
  m_packed = std::move(packed);
  m_table = std::move(table);
  m_counts = counts;
  return true;
}

void TBackupPlan::SavedPacked(size_t i, const std::string& pack, const TPackSlice& slice) {
  // Index 0 is the session passed to Begin, which heads the holder list.
  m_heldBy[i] = 0;
  m_stored[i] = pack;
  m_packed[i] = slice;
}

std::string TBackupPlan::PackName() const {
  // Tries ".pack", ".pack1", ".pack2" and so on. Example: a scanned "/.pack/x" takes ".pack", so
  // ".pack1\0001" is returned. The "/" boundary test keeps "/.packed" from taking ".pack".
  for (int n = 0;; ++n) {
    const std::string folder = n == 0 ? ".pack" : ".pack" + std::to_string(n);
    const std::string disk = "/" + folder;
    const bool taken = std::any_of(m_entries.begin(), m_entries.end(), [&](const TFileStat& e) {
      return e.Path.compare(0, disk.size(), disk) == 0 && (e.Path.size() == disk.size() || e.Path[disk.size()] == '/');
    });
    if (!taken) return folder + "\\0001";
  }
}

void TBackupPlan::WriteTable(const TFileTableWriter::TSink& sink) {
  m_table->StreamTo(sink);
  TFileRecord record;
  for (size_t i = 0; i < m_entries.size(); ++i) {
    const TFileStat& e = m_entries[i];
    // Files still marked kStore or kNotSaved were not copied and get no record.
    if (e.Kind == TFileStat::TKind::File && m_heldBy[i] < 0) continue;
    // The record is reused, so after copying the stat fields, every field left over from the
    // previous entry is reset.
    static_cast<TFileStat&>(record) = e;
    record.Holder = 0;
    record.Stored.clear();
    record.Target.clear();
    record.PackOffset = -1;
    if (e.Kind == TFileStat::TKind::File) {
      record.Holder = static_cast<uint32_t>(m_heldBy[i]);
      if (auto it = m_stored.find(i); it != m_stored.end()) record.Stored = it->second;
      if (auto it = m_packed.find(i); it != m_packed.end()) {
        record.PackOffset = it->second.Offset;
        // A packed file's size in the table is the slice length, not the disk size.
        record.Size = it->second.Length;
      }
    } else if (e.Kind == TFileStat::TKind::Link) {
      std::string target(4096, '\0');
      // readlink does not add a terminator; the result is trimmed to the `n` bytes it wrote.
      const ssize_t n = ::readlink(e.Path.c_str(), target.data(), target.size());
      if (n < 0) continue;  // gone since the scan
      target.resize(static_cast<size_t>(n));
      record.Target = std::move(target);
    }
    m_table->Add(record);
  }
  // Called once all records are added, closing the table in the sink.
  m_table->Finish();
}

}  // namespace qb
