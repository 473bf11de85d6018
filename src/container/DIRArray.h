#pragma once

// The directory table in memory (docs/media-format.md, "Directory pages"):
// every record of the container, deleted ones included, with two sorted
// indexes over the live ones, path resolution and wildcard searches.
//
// Names are UTF-8 bytes. Two names are equal when they are equal after folding
// the ASCII letters A-Z to a-z; other bytes compare exactly. NameIndex is ordered
// by (folded name, ParentID, index), ParentIndex by (ParentID, folded name,
// index), so a lookup of one name in one folder is a binary search.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "container/DirectoryRecord.h"
#include "container/IntegerArray.h"
#include "container/SearchRecord.h"

namespace qb {

namespace sfspath {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }
// The name with ASCII letters folded to lower case.
std::string FoldName(std::string_view name);
// At most 259 bytes, cut before a UTF-8 continuation byte so that no character
// is split.
std::string CutName(std::string_view name);
// A name a record can hold: 1 to 259 bytes, neither "." nor "..", without a
// separator or a NUL. A stored name of any other form is damage: a path made
// with it names another entry or none, in the container and on a disk ("..":
// the folder above; "a\b": b in a folder a).
bool IsValidName(std::string_view name);
// How readers report an entry whose name IsValidName refuses ("<path>: invalid name").
inline constexpr char kInvalidName[] = "invalid name";
// Splits at the last separator before the final character. hasFolder is false
// when there is no such separator; the folder is empty when it is the first
// character; a trailing separator is dropped from the name.
void SplitPath(std::string_view path, std::string& folder, std::string& name, bool& hasFolder);
// Wildcard match: "*.*" and "*" match everything, "*" any run, "?" one byte.
// ASCII bytes also match their counterparts 32 apart when both are at least 65
// when ANDed ("a"/"A", "["/"{"); bytes from 128 on match only themselves.
bool MatchesMask(std::string_view name, std::string_view mask);

}  // namespace sfspath

// Thread-safety: none; one thread uses a container at a time.
class TDIRArray {
 public:
  int32_t Count() const { return static_cast<int32_t>(m_records.size()); }
  int32_t LiveCount() const { return m_liveCount; }

  // Appends a record and indexes it unless it is deleted.
  void Add(const TDIRRecord& Rec);
  // Appends many records and builds both indexes in one sort (loading).
  void AddAll(std::vector<TDIRRecord> Recs);
  // Replaces record Index and repairs both indexes. Throws
  // "TDIRArray.UpdateItem - invalid itemNo = N" when out of range.
  void UpdateItem(int32_t Index, const TDIRRecord& Rec);
  // Throws "TDIRArray.ReadItem - invalid itemNo = N" when out of range.
  TDIRRecord ReadItem(int32_t Index) const;
  // REQUIRES: 0 <= Index < Count.
  const TDIRRecord& Item(int32_t Index) const { return m_records[static_cast<size_t>(Index)]; }

  // -1 for the root ("\" or "/"), the record index reached, or -2/-3 for an
  // invalid path or a missing component. Relative paths start at StartIndex.
  int32_t ResolvePath(std::string_view Path, int32_t StartIndex) const;
  // "\a\b\c" for record Index; "\" for an index outside the table.
  std::string BuildPath(int32_t Index) const;
  // Live records whose ParentID is Parent, ordered by folded name.
  std::span<const int32_t> Children(int32_t Parent) const;

  // Search of the folder named by Path (relative to StartIndex) for names that
  // match its last component. 0 with the first match, -2 for an invalid folder,
  // -5 for no match. The search slot stays taken until FindClose.
  int32_t FindFirst(std::string_view Path, int32_t StartIndex, uint32_t Attr, TSearchRec& Rec);
  // 0 with the next match, -4 for a closed slot, -5 when done.
  int32_t FindNext(TSearchRec& Rec);
  void FindClose(TSearchRec& Rec);
  int32_t OpenSearches() const;

  // Reserves room for Count records.
  void SetSize(int32_t Count) { m_records.reserve(static_cast<size_t>(std::max(Count, 0))); }

  const TIntegerArray& NameIndex() const { return m_nameIndex; }
  const TIntegerArray& ParentIndex() const { return m_parentIndex; }

 private:
  struct Search {
    std::vector<int32_t> matches;
    size_t next = 0;
  };
  bool NameLess(int32_t a, int32_t b) const;
  bool ParentLess(int32_t a, int32_t b) const;
  int32_t NamePosition(int32_t index) const;    // position of a live index in NameIndex, -1 if absent
  int32_t ParentPosition(int32_t index) const;  // likewise in ParentIndex
  void InsertIntoIndexes(int32_t index);
  void FillSearchRec(int32_t index, TSearchRec& Rec) const;
  int32_t LookupChild(int32_t parent, const std::string& folded) const;

  std::vector<TDIRRecord> m_records;
  TIntegerArray m_nameIndex;
  TIntegerArray m_parentIndex;
  int32_t m_liveCount = 0;
  std::vector<std::optional<Search>> m_searches;
};

}  // namespace qb
