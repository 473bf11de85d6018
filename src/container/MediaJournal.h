#pragma once

// The rollback journal beside a media file, "<media>-journal" (docs/media-format.md,
// "Rollback journal"). A container changes the media file only inside a
// transaction: before the first change of a page that existed when the
// transaction began, the page's old bytes go to the journal, and the journal
// reaches the disk before the media file changes. The commit stores every page,
// syncs the media file and then deletes the journal; whoever finds a journal
// later puts the old pages back (RollBackMediaJournal). A new container is built
// under "<media>-new" instead and renamed over the media file at its commit; its
// journal (a creation journal) names the part files made for it and, before the
// rename, the parts of the replaced chain to delete after it, so that whoever
// finds it deletes whichever set the rename left unused.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace qb {

class TSFSAbstractFile;
class TSFSHugeFile;
class TStorageEnv;

inline std::string MediaJournalName(const std::string& media) { return media + "-journal"; }
inline std::string MediaNewName(const std::string& media) { return media + "-new"; }

// What a journal restores: the container as it was when its transaction began.
struct TJournalImage {
  int64_t Size = 0;  // logical size of the container
  int32_t PageSize = 0;
  // Old bytes by page number (the last page of the container may be short).
  std::map<int64_t, std::vector<uint8_t>> Pages;
  // Part files made during the transaction.
  std::vector<std::string> NewParts;
};

// The writing side: one transaction over an open container.
// Thread-safety: none; used by the container's page file.
class TMediaJournal {
 public:
  // Begins a transaction over `file`, the open chain of `media`: writes the
  // journal header and makes it and its folder entry durable. Throws ESFSError
  // when the journal cannot be written (full disk, no rights).
  TMediaJournal(TStorageEnv& env, const std::string& media, TSFSHugeFile& file, int32_t pageSize);
  // Begins the creation of a new container for `media`, made as `newFile` (the
  // "<media>-new" chain, open, whose container header will be `header`). Throws
  // as above.
  TMediaJournal(TStorageEnv& env, const std::string& media, const std::string& newFile,
                std::span<const uint8_t> header);
  // Closes the journal file; a journal not finished stays for the next opener.
  ~TMediaJournal();
  TMediaJournal(const TMediaJournal&) = delete;
  TMediaJournal& operator=(const TMediaJournal&) = delete;

  // Saves the old bytes of every page that [offset, offset + length) touches and
  // that existed when the transaction began, once per page. Not yet durable: call
  // Sync before the media file changes. Throws ESFSError.
  void Protect(int64_t offset, int64_t length);
  // Makes everything saved so far durable (nothing to do when nothing is new).
  void Sync();
  // Records a part file about to be made, durably, so that a rollback deletes it.
  void NoteNewPart(const std::string& path);
  // Creation journals: records a part of the replaced chain that is deleted once
  // the new container has taken the media file's name. Not yet durable.
  void NoteReplacedPart(const std::string& path);
  // Deletes the journal and syncs its folder: the transaction is over.
  void Finish();

 private:
  void Append(uint32_t kind, int64_t value, const uint8_t* data, uint32_t length);
  void WriteOut();
  void Start(std::span<const uint8_t> header);

  TStorageEnv& m_env;
  std::string m_name;
  TSFSHugeFile* m_media;  // null for a creation journal
  int32_t m_pageSize;
  int64_t m_originalSize;
  std::array<uint8_t, 16> m_nonce{};
  std::string m_identity;  // FileIdentity of the media file, or of the new chain's first part
  std::unique_ptr<TSFSAbstractFile> m_file;
  int64_t m_end = 0;               // where the next record goes
  std::vector<uint8_t> m_pending;  // records not written yet
  bool m_unsynced = false;
  std::set<int64_t> m_saved;  // page numbers already in the journal
  std::vector<uint8_t> m_page;
};

// Reads the journal of `media` when it can restore the open container `file`:
// complete header, made for this very container. Records after the first damaged
// one are left out (their pages were never changed). nullopt when there is no
// such journal.
std::optional<TJournalImage> ReadMediaJournal(TStorageEnv& env, const std::string& media, TSFSHugeFile& file);

// For an opener that holds the media file's lock: returns a media file with a
// left-over journal to its state before the unfinished transaction (old pages
// written back, size and part files as they were, synced) and deletes the journal
// and any "<media>-new" chain left by an unfinished creation (with its parts; or,
// when the new container had already taken the name, the replaced chain's parts).
// A journal that cannot apply (damaged header, another file's) is deleted. True
// when the media file was returned to its earlier state. Returns false without changing anything when the media file
// cannot be written (a reader then reads through the journal). Throws ESFSError when the rollback fails half way; the
// journal then stays for the next try.
bool RollBackMediaJournal(const std::string& FileName, TStorageEnv& Env);

}  // namespace qb
