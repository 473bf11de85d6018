/*
 * Keeps the directory records in a table indexed by record number, with two sorted arrays of live
 * record numbers. One array is ordered by folded name, parent and number; the other by parent,
 * folded name and number. Path lookups binary-search the name index, and folder listings take one
 * run of the parent index. Every change to a live record's name, parent or deleted flag must go
 * through Add, AddAll or UpdateItem so that both arrays stay sorted, which their binary searches
 * require. Searches started by FindFirst keep their matches in reusable slots that FindNext walks
 * and FindClose frees.
 */
#include "container/DIRArray.h"

#include <algorithm>
#include <climits>
#include <tuple>

#include "container/SFSError.h"
#include "container/SFSTime.h"
#include "platform/Utf8.h"

namespace qb {

namespace sfspath {

// Only ASCII A..Z are folded; bytes of multibyte UTF-8 characters stay as they are, so non-ASCII
// letters of different case remain different names.
std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::string CutName(std::string_view name) { return platform::CutUtf8(name, kMaxDirNameLength); }

bool IsValidName(std::string_view name) {
  // Rejects empty and over-long names, "." and "..", and any name holding a separator or a NUL
  // byte.
  if (name.empty() || name.size() > kMaxDirNameLength || name == "." || name == "..") return false;
  for (char c : name)
    if (IsSeparator(c) || c == '\0') return false;
  return true;
}

void SplitPath(std::string_view path, std::string& folder, std::string& name, bool& hasFolder) {
  folder.clear();
  name.clear();
  hasFolder = false;
  if (path.empty()) return;
  size_t sep = std::string_view::npos;
  // The loop looks at indexes size-2 down to 0, so a trailing separator is never the split point.
  // Example: "a\b\" gives folder "a" and name "b" (the trailing separator is dropped below). "\x"
  // gives an empty folder with hasFolder set.
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (IsSeparator(path[i])) {
      sep = i;
      break;
    }
  }
  std::string_view rest = path;
  if (sep != std::string_view::npos) {
    hasFolder = true;
    folder.assign(path.substr(0, sep));
    rest = path.substr(sep + 1);
  }
  if (!rest.empty() && IsSeparator(rest.back())) rest.remove_suffix(1);
  name.assign(rest);
}

namespace {

// Example: 'A' (65) and 'a' (97) differ by 32 and 65 & 97 = 65, so they match; '@' (64) and '`'
// (96) give 64 and do not. Bytes of 128 and above match only themselves.
bool SameChar(uint8_t a, uint8_t b) {
  if (a == b) return true;
  if (a >= 128 || b >= 128) return false;
  const int diff = a > b ? a - b : b - a;
  return diff == 32 && (a & b) >= 65;
}

// '?' takes exactly one byte. '*' tries the rest of the mask against every non-empty suffix of the
// name, recursively. An empty name matches only an empty mask or "*". Example: "a*b" against "a"
// fails once "a" is consumed.
bool MatchFrom(std::string_view name, std::string_view mask) {
  while (true) {
    if (mask == "*") return true;
    if (name.empty()) return mask.empty();
    if (mask.empty()) return false;
    const char m = mask.front();
    if (m == '*') {
      const std::string_view after = mask.substr(1);
      for (size_t i = 0; i < name.size(); ++i)
        if (MatchFrom(name.substr(i), after)) return true;
      return false;
    }
    if (m != '?' && !SameChar(static_cast<uint8_t>(m), static_cast<uint8_t>(name.front()))) return false;
    name.remove_prefix(1);
    mask.remove_prefix(1);
  }
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  // Without this case "*.*" would need a dot in the name; here it matches every name.
  if (mask == "*.*") return true;
  return MatchFrom(name, mask);
}

}  // namespace sfspath

namespace {

// Compares two names as their ASCII-folded forms would compare byte by byte,
// without making those forms.
int FoldedCompare(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

bool TDIRArray::NameLess(int32_t a, int32_t b) const {
  const auto& ra = m_records[static_cast<size_t>(a)];
  const auto& rb = m_records[static_cast<size_t>(b)];
  const int c = FoldedCompare(ra.FileName, rb.FileName);
  if (c != 0) return c < 0;
  // Ties on the name fall back to parent, then record number, so no two live records compare
  // equal; LookupChild relies on records of one name being ordered by parent.
  return std::tie(ra.ParentID, a) < std::tie(rb.ParentID, b);
}

bool TDIRArray::ParentLess(int32_t a, int32_t b) const {
  const auto& ra = m_records[static_cast<size_t>(a)];
  const auto& rb = m_records[static_cast<size_t>(b)];
  // With the parent first, each folder's children form one contiguous run, which Children finds
  // with two binary searches.
  if (ra.ParentID != rb.ParentID) return ra.ParentID < rb.ParentID;
  const int c = FoldedCompare(ra.FileName, rb.FileName);
  if (c != 0) return c < 0;
  return a < b;
}

int32_t TDIRArray::NamePosition(int32_t index) const {
  const auto& v = m_nameIndex.Values();
  // The search uses the record's current key, so positions must be found before its name or parent
  // changes; -1 when the index does not hold it.
  auto it = std::lower_bound(v.begin(), v.end(), index, [this](int32_t a, int32_t b) { return NameLess(a, b); });
  if (it == v.end() || *it != index) return -1;
  return static_cast<int32_t>(it - v.begin());
}

int32_t TDIRArray::ParentPosition(int32_t index) const {
  const auto& v = m_parentIndex.Values();
  auto it = std::lower_bound(v.begin(), v.end(), index, [this](int32_t a, int32_t b) { return ParentLess(a, b); });
  if (it == v.end() || *it != index) return -1;
  return static_cast<int32_t>(it - v.begin());
}

void TDIRArray::InsertIntoIndexes(int32_t index) {
  auto& nv = m_nameIndex.Values();
  // upper_bound keeps the array sorted; each insert shifts the elements after it.
  nv.insert(std::upper_bound(nv.begin(), nv.end(), index, [this](int32_t a, int32_t b) { return NameLess(a, b); }),
            index);
  auto& pv = m_parentIndex.Values();
  pv.insert(std::upper_bound(pv.begin(), pv.end(), index, [this](int32_t a, int32_t b) { return ParentLess(a, b); }),
            index);
  ++m_liveCount;
}

void TDIRArray::Add(const TDIRRecord& Rec) {
  // Grown by a quarter: the table of a large media file is most of what a run
  // holds in memory, and doubling it would need three times its size at once.
  if (m_records.size() == m_records.capacity()) m_records.reserve(m_records.size() + m_records.size() / 4 + 64);
  // Example: a full table of 1000 records reserves room for 1314.
  m_records.push_back(Rec);
  // Deleted records take a row but stay out of both indexes.
  if (Rec.Deleted == 0) InsertIntoIndexes(Count() - 1);
}

void TDIRArray::AddAll(std::vector<TDIRRecord> Recs) {
  const int32_t first = Count();
  // Taken over whole when the table is empty (loading): a media file of a million
  // files must not hold its directory twice.
  if (m_records.empty()) {
    m_records = std::move(Recs);
  } else {
    m_records.reserve(m_records.size() + Recs.size());
    for (auto& r : Recs) m_records.push_back(std::move(r));
  }
  // The new live records are appended unsorted and both arrays are sorted once, which avoids one
  // shifting insert per record.
  for (int32_t i = first; i < Count(); ++i) {
    if (m_records[static_cast<size_t>(i)].Deleted != 0) continue;
    m_nameIndex.Add(i);
    m_parentIndex.Add(i);
    ++m_liveCount;
  }
  auto& nv = m_nameIndex.Values();
  std::sort(nv.begin(), nv.end(), [this](int32_t a, int32_t b) { return NameLess(a, b); });
  auto& pv = m_parentIndex.Values();
  std::sort(pv.begin(), pv.end(), [this](int32_t a, int32_t b) { return ParentLess(a, b); });
}

void TDIRArray::UpdateItem(int32_t Index, const TDIRRecord& Rec) {
  if (Index < 0 || Index >= Count())
    throw ESFSError("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(Index));
  TDIRRecord& old = m_records[static_cast<size_t>(Index)];
  if (old.Deleted == 0) {
    const int32_t np = NamePosition(Index);
    // Positions are looked up before anything changes, so a record the indexes do not hold stops
    // the update with the table untouched.
    if (np < 0)
      throw ESFSError("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(Index) +
                      ", ItemCount = " + std::to_string(Count()) + ", FileName = \"" + old.FileName + "\"");
    const int32_t pp = ParentPosition(Index);
    if (pp < 0)
      throw ESFSError("TDIRArray.UpdateItem - old parentID position not found. Position = " + std::to_string(Index) +
                      ", ItemCount = " + std::to_string(Count()) + ", ParentID = " + std::to_string(old.ParentID));
    // Keys change only when the name or the parent does; otherwise the entries stay.
    const bool keysChange = Rec.Deleted != 0 || Rec.ParentID != old.ParentID || Rec.FileName != old.FileName;
    // With the keys unchanged, the record is copied in place and its index positions stay valid.
    if (!keysChange) {
      old = Rec;
      return;
    }
    // Removed at the positions found under the old key, before `old = Rec` overwrites that key.
    m_nameIndex.Delete(np);
    m_parentIndex.Delete(pp);
    --m_liveCount;
  }
  old = Rec;
  // Re-inserted under the new key. A record that becomes deleted stays out, and a deleted record
  // brought back is inserted.
  if (Rec.Deleted == 0) InsertIntoIndexes(Index);
}

TDIRRecord TDIRArray::ReadItem(int32_t Index) const {
  if (Index < 0 || Index >= Count()) throw ESFSError("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(Index));
  return m_records[static_cast<size_t>(Index)];
}

int32_t TDIRArray::LookupChild(int32_t parent, const std::string& folded) const {
  const auto& v = m_nameIndex.Values();
  // The comparator ignores its value argument and orders by (folded name, parent), giving the
  // first record of that name in `parent`.
  auto first = std::lower_bound(v.begin(), v.end(), 0, [&](int32_t a, int) {
    const int c = FoldedCompare(m_records[static_cast<size_t>(a)].FileName, folded);
    if (c != 0) return c < 0;
    return m_records[static_cast<size_t>(a)].ParentID < parent;
  });
  if (first != v.end() && FoldedCompare(m_records[static_cast<size_t>(*first)].FileName, folded) == 0 &&
      m_records[static_cast<size_t>(*first)].ParentID == parent)
    return *first;
  // -3 when the name exists, but not in this folder.
  auto any = std::lower_bound(v.begin(), v.end(), 0, [&](int32_t a, int) {
    return FoldedCompare(m_records[static_cast<size_t>(a)].FileName, folded) < 0;
  });
  return any != v.end() && FoldedCompare(m_records[static_cast<size_t>(*any)].FileName, folded) == 0 ? -3 : -2;
}

int32_t TDIRArray::ResolvePath(std::string_view Path, int32_t StartIndex) const {
  // Returns a record number, -1 for the root, -2 for an empty path, bad start, doubled separator
  // or a name found nowhere, and -3 for a name found only in other folders or a broken parent
  // link. Example: "\a\..\b" starts at the root, goes to a, back to the root through a's ParentID,
  // then to b.
  if (Path.empty() || StartIndex < -1 || StartIndex >= Count()) return -2;
  if (Path == "\\" || Path == "/") return -1;
  int32_t current = StartIndex;
  size_t pos = 0;
  if (sfspath::IsSeparator(Path[0])) {
    current = -1;
    pos = 1;
  }
  while (pos < Path.size()) {
    size_t end = pos;
    while (end < Path.size() && !sfspath::IsSeparator(Path[end])) ++end;
    const std::string_view comp = Path.substr(pos, end - pos);
    if (comp.empty()) return -2;  // two separators in a row
    if (comp == "..") {
      if (current >= Count()) return -3;
      // ".." at the root stays at the root.
      if (current >= 0) {
        const int32_t parent = m_records[static_cast<size_t>(current)].ParentID;
        if (parent < -1 || parent >= Count()) return -3;
        current = parent;
      }
    } else {
      // Each component is cut to the name limit and folded before lookup, as stored names are
      // compared.
      const int32_t found = LookupChild(current, sfspath::FoldName(sfspath::CutName(comp)));
      if (found < 0) return found;
      current = found;
    }
    pos = end + 1;  // a trailing separator ends the loop here
  }
  return current;
}

std::string TDIRArray::BuildPath(int32_t Index) const {
  // Example: record 5 "b" with parent 2 "a", whose parent is -1, gives "\a\b". An index outside
  // the table gives "\"; deleted records still get a path.
  if (Index < 0 || Index >= Count()) return "\\";
  std::vector<const std::string*> names;
  int32_t i = Index;
  // The walk is bounded by the table size so that a damaged parent cycle ends.
  for (int32_t steps = 0; i >= 0 && i < Count() && steps <= Count(); ++steps) {
    const TDIRRecord& r = m_records[static_cast<size_t>(i)];
    names.push_back(&r.FileName);
    // A record that is its own parent would otherwise repeat its name until the step bound.
    if (r.ParentID == i) break;
    i = r.ParentID;
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) out += "\\" + **it;
  return out;
}

std::span<const int32_t> TDIRArray::Children(int32_t Parent) const {
  // The span points into m_parentIndex and stays valid only until the next index change; the
  // root's children are found with -1.
  const auto& v = m_parentIndex.Values();
  auto lo = std::lower_bound(v.begin(), v.end(), Parent,
                             [this](int32_t a, int32_t p) { return m_records[static_cast<size_t>(a)].ParentID < p; });
  auto hi = std::upper_bound(lo, v.end(), Parent,
                             [this](int32_t p, int32_t a) { return p < m_records[static_cast<size_t>(a)].ParentID; });
  return {v.data() + (lo - v.begin()), static_cast<size_t>(hi - lo)};
}

void TDIRArray::FillSearchRec(int32_t index, TSearchRec& Rec) const {
  const TDIRRecord& r = m_records[static_cast<size_t>(index)];
  Rec.Index = index;
  Rec.Time = FileTimeToLocalDosDateTime(r.LastWriteTime);
  Rec.Size = static_cast<uint32_t>(r.Size);
  Rec.Attr = r.Attr;
  Rec.Name = r.FileName;
  // InvalidName marks names IsValidName rejects, so callers can still list such entries.
  Rec.InvalidName = !sfspath::IsValidName(r.FileName);
  Rec.FindData.dwFileAttributes = r.Attr;
  Rec.FindData.ftCreationTime = r.CreationTime;
  Rec.FindData.ftLastAccessTime = r.LastAccessTime;
  Rec.FindData.ftLastWriteTime = r.LastWriteTime;
  Rec.FindData.nFileSizeHigh = 0;
  Rec.FindData.nFileSizeLow = static_cast<uint32_t>(r.Size);
  Rec.FindData.cFileName = r.FileName;
}

int32_t TDIRArray::FindFirst(std::string_view Path, int32_t StartIndex, uint32_t Attr, TSearchRec& Rec) {
  // The handle is set before any return, so the slot stays taken after -2 or -5 until FindClose
  // frees it.
  Rec.FindHandle = -1;
  size_t slot = 0;
  while (slot < m_searches.size() && m_searches[slot].has_value()) ++slot;
  if (slot == m_searches.size()) m_searches.emplace_back();
  m_searches[slot].emplace();
  Rec.FindHandle = static_cast<int32_t>(slot);
  // Only bits 2, 4, 8 and 16 are considered: those not asked for in Attr exclude an entry.
  // Example: Attr = 16 gives 16 ^ 30 = 14, so entries with bit 2, 4 or 8 are skipped.
  Rec.ExcludeAttr = (Attr & 30u) ^ 30u;

  std::string folder, mask;
  bool hasFolder = false;
  sfspath::SplitPath(Path, folder, mask, hasFolder);
  int32_t dir = StartIndex;
  if (hasFolder) {
    // A path with a leading separator and no folder name is searched in the root.
    dir = folder.empty() ? -1 : ResolvePath(folder, StartIndex);
    if (dir < -1) return -2;
  } else if (StartIndex < -1 || StartIndex >= Count()) {
    return -2;
  }
  mask = sfspath::CutName(mask);
  Search& s = *m_searches[slot];
  // Matches are taken once, in parent-index order (folded name within the folder); later table
  // changes do not alter the list.
  for (int32_t i : Children(dir)) {
    const TDIRRecord& r = m_records[static_cast<size_t>(i)];
    if ((r.Attr & Rec.ExcludeAttr) == 0 && sfspath::MatchesMask(r.FileName, mask)) s.matches.push_back(i);
  }
  if (s.matches.empty()) return -5;
  FillSearchRec(s.matches[0], Rec);
  s.next = 1;
  return 0;
}

int32_t TDIRArray::FindNext(TSearchRec& Rec) {
  // -5 for an unknown handle or the end of the matches, -4 for a slot already closed.
  if (Rec.FindHandle < 0 || static_cast<size_t>(Rec.FindHandle) >= m_searches.size()) return -5;
  auto& slot = m_searches[static_cast<size_t>(Rec.FindHandle)];
  if (!slot.has_value()) return -4;
  if (slot->next >= slot->matches.size()) return -5;
  const int32_t index = slot->matches[slot->next++];
  // Guards against a record number past the table.
  if (index >= Count()) return -5;
  FillSearchRec(index, Rec);
  return 0;
}

void TDIRArray::FindClose(TSearchRec& Rec) {
  if (Rec.FindHandle >= 0 && static_cast<size_t>(Rec.FindHandle) < m_searches.size())
    m_searches[static_cast<size_t>(Rec.FindHandle)].reset();
}

int32_t TDIRArray::OpenSearches() const {
  // Counts slots still taken, that is searches not yet closed.
  return static_cast<int32_t>(
      std::count_if(m_searches.begin(), m_searches.end(), [](auto& s) { return s.has_value(); }));
}

}  // namespace qb
