#pragma once

// The directory of a container (docs/media-format.md, "Directory pages"): the
// chain of directory pages holding every 512-byte record, loaded whole when the
// container opens; every change is written straight back to its page.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "container/DIRArray.h"
#include "container/IntegerArray.h"

namespace qb {

class TPageFileManager;
class TFreeSpaceManager;

// Thread-safety: none; one thread uses a container at a time.
// Paths: components separated by "\" or "/"; a leading separator starts at the
// root, otherwise at the current directory; ".." goes up; components are cut to
// 259 bytes; two separators in a row make a path invalid. New entries get only
// names that sfspath::IsValidName accepts; AddItem and WriteItem store a record
// as it is given.
class TDIRManager {
 public:
  // Loads the table. Throws "TDIRManager.Load - can not load page, pageNo = N"
  // when a directory page cannot be read or the chain is damaged.
  // REQUIRES: PageFile and FreeSpace outlive this object.
  TDIRManager(TPageFileManager& PageFile, TFreeSpaceManager& FreeSpace);
  TDIRManager(const TDIRManager&) = delete;
  TDIRManager& operator=(const TDIRManager&) = delete;

  void Load();
  // Stores a new record: in the lowest deleted slot when there is one, else
  // appended (taking a new directory page when the last one is full). False with
  // LastError -17 when the container could not grow. Index receives the record's
  // index. Throws the page messages when a page cannot be read or written.
  [[nodiscard]] bool AddItem(const TDIRRecord& Rec, int32_t* Index = nullptr);
  TDIRRecord ReadItem(int32_t Index) const { return m_items.ReadItem(Index); }
  // Stores Recs as the records 0, 1, ... of an empty directory, in pages taken
  // together, each page written once: the fast way to fill the directory of a
  // new container. False with LastError -17 when the container could not grow.
  // REQUIRES: the directory has no record yet.
  [[nodiscard]] bool FillEmpty(std::vector<TDIRRecord> Recs);

  // Moves directory pages: every page of the chain named in Moved (old page ->
  // new page) is written at its new page, and the pages before moved ones and
  // the header are written with the new links. The old pages are not freed.
  void MovePages(const std::map<int32_t, int32_t>& Moved);

  // Replaces record Index and writes its page. A deleted record's open count
  // drops to 0.
  void WriteItem(int32_t Index, const TDIRRecord& Rec);

  // Record index of Path from the current directory; -1 for the root, below -1
  // when it does not resolve.
  int32_t FindItem(std::string_view Path) const;
  // A new file record (no check for an existing one of the same name; the
  // facade replaces). With a Password the record carries its own password
  // record. Returns the index, or -1 (invalid path, missing folder, full disk).
  int32_t CreateFileItem(std::string_view Path, const std::string& Password, const std::string& ControlQuestion,
                         const std::string& ControlAnswer);
  // Opens a file record: -1 when Path is not a file. Key receives the file's own
  // page key when the record is encrypted (derived from Password; wrong when the
  // password is wrong: check it first). Sets LastAccessTime unless read-only.
  int32_t OpenItem(std::string_view Path, const std::string& Password, std::string& Key);
  void CloseItem(int32_t Index);
  int32_t OpenCount(int32_t Index) const;
  // False when Path does not resolve; true for a record without its own password.
  bool CheckItemPassword(std::string_view Path, const std::string& Password) const;

  [[nodiscard]] bool CreateDir(std::string_view Path);
  // True for "\", "/", "." and any entry (file or folder) of that name.
  bool DirectoryExists(std::string_view Path);
  // Creates every missing folder of Path. Throws "TDIRManager.ForceDirectories -
  // ForceDirectories error!" when a parent cannot be made.
  [[nodiscard]] bool ForceDirectories(std::string_view Path);
  [[nodiscard]] bool ChangeDir(std::string_view Path);

  int32_t FindFirst(std::string_view Path, uint32_t Attr, TSearchRec& SearchRec);
  int32_t FindNext(TSearchRec& SearchRec) { return m_items.FindNext(SearchRec); }
  void FindClose(TSearchRec& SearchRec) { m_items.FindClose(SearchRec); }

  const TDIRArray& Items() const { return m_items; }
  const TIntegerArray& DIRPageMap() const { return m_dirPageMap; }
  int32_t ItemsPerPage() const { return m_itemsPerPage; }
  int32_t PageDataBytes() const { return m_pageDataBytes; }
  int32_t LastError() const { return m_lastError; }
  const std::string& CurrentDir() const { return m_currentDir; }

 private:
  int32_t StartFor(std::string_view Path) const;
  int32_t ParentOf(std::string_view Path, std::string& name) const;
  void WritePageOf(int32_t Index, const char* op);
  bool ReadOnly() const;

  TPageFileManager& m_pageFile;
  TFreeSpaceManager& m_freeSpace;
  TIntegerArray m_dirPageMap;
  int32_t m_itemsPerPage = 0;
  int32_t m_pageDataBytes = 0;
  TDIRArray m_items;
  TIntegerArray m_openCounts;
  std::set<int32_t> m_deleted;  // indices of deleted records, for reuse lowest first
  int32_t m_lastError = 0;
  std::string m_currentDir = "\\";
  int32_t m_currentDirID = -1;
};

}  // namespace qb
