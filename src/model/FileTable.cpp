/*
 * Encodes and decodes the binary file table: a header (magic, version byte, holder list), then one
 * record per entry starting with a nonzero tag byte, and finally a zero byte followed by the
 * record count. Records are delta-coded against the previous one: the path as a shared-prefix
 * length plus a suffix, the modify time as a zigzag difference from the previous modify time, and
 * access and change times relative to the record's own modify time. Writer and reader therefore
 * keep the same running state (last path, last modify time, count), so records must be read in the
 * order they were written. The writer either returns header plus body from Finish or, after
 * StreamTo, hands pieces of about kChunk bytes to a sink. The reader pulls from its source in
 * chunks and checks every field, throwing EFileTableError rather than yielding an out-of-range or
 * out-of-order record.
 */
#include "model/FileTable.h"

#include <algorithm>

namespace qb {

namespace {

constexpr std::string_view kMagic = "QBFT";
constexpr uint8_t kVersion = 1;
// The low two bits of a tag hold the TKind (1-3). A whole tag of 0 is the end marker.
constexpr uint8_t kKindMask = 0x03;
// Set when a file's Stored path follows its holder index; without it the reader leaves Stored
// empty, meaning DefaultStoredPath.
constexpr uint8_t kExplicitStored = 0x04;
// The content is a slice of a pack: the stored path names the pack, an offset
// follows it.
constexpr uint8_t kPacked = 0x08;
// The writer flushes its body to the sink once it reaches this size; the reader asks its source
// for this many bytes at a time.
constexpr size_t kChunk = 1u << 20;
// No path, name or holder list of a sound table comes near this.
constexpr uint64_t kMaxString = 1u << 20;

// Seven bits per byte, lowest group first, with the high bit set on every byte but the last: 300
// gives 0xAC 0x02.
void PutVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Zigzag mapping (0->0, -1->1, 1->2, -2->3), so small differences of either sign take a single
// byte.
void PutSigned(std::string& out, int64_t value) {
  PutVarint(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

// The length comes first, so the bytes themselves may hold any value, including "/" or "\".
void PutString(std::string& out, std::string_view s) {
  PutVarint(out, s.size());
  out.append(s);
}

// An absolute path without empty, "." or ".." parts and without NUL: a restore
// writes to it, so a damaged or crafted table must not lead outside.
bool SoundPath(std::string_view path) {
  // "/" alone fails the size check; a trailing "/" would leave an empty last part. Inside the
  // loop, "/a//b" fails on its empty part and "/a/../b" on "..".
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// "/" ranks as 0 and every other byte by its unsigned value, so on platforms where char is signed,
// bytes above 0x7F still sort above "/".
unsigned char Rank(char c) { return c == '/' ? 0 : static_cast<unsigned char>(c); }

}  // namespace

// Integer division truncates toward zero, so a negative remainder is moved up one second:
// -1500000000 ns gives -1 s and -500000000, which becomes -2 s and 500000000 ns.
TSplitTime SplitTime(int64_t nanoseconds) {
  constexpr int64_t kSecond = 1'000'000'000;
  int64_t seconds = nanoseconds / kSecond;
  int64_t rest = nanoseconds % kSecond;
  if (rest < 0) {
    --seconds;
    rest += kSecond;
  }
  return {seconds, static_cast<int32_t>(rest)};
}

// The first differing byte decides by Rank, and a prefix sorts first. For "/a/b" against "/a-b",
// "/" ranks below "-" (0x2D), so "/a/b" comes first and stays next to "/a".
bool PathLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return Rank(a[i]) < Rank(b[i]);
  return a.size() < b.size();
}

std::string DefaultStoredPath(std::string_view diskPath) {
  while (!diskPath.empty() && diskPath.front() == '/') diskPath.remove_prefix(1);
  std::string stored(diskPath);
  std::replace(stored.begin(), stored.end(), '/', '\\');
  return stored;
}

std::string ContentEntry(const TFileRecord& record, const std::vector<std::string>& holders) {
  // at() throws std::out_of_range when the record names a holder beyond the list.
  const std::string& holder = holders.at(record.Holder);
  return holder + "\\" + (record.Stored.empty() ? DefaultStoredPath(record.Path) : record.Stored);
}

std::string TableItemPath(std::string_view sessionId, std::string_view diskPath) {
  return std::string(sessionId) + "\\" + DefaultStoredPath(diskPath);
}

// ---- writer ----

TFileTableWriter::TFileTableWriter(std::vector<std::string> holders) : m_holders(std::move(holders)) {}

// The search is linear. Indices are fixed once the header is out, because the header lists the
// holders; adding one later would leave records pointing past the streamed list.
uint32_t TFileTableWriter::HolderIndex(const std::string& id) {
  auto it = std::find(m_holders.begin(), m_holders.end(), id);
  if (it != m_holders.end()) return static_cast<uint32_t>(it - m_holders.begin());
  if (m_sink) throw std::logic_error("TFileTableWriter: holder added after the header went out");
  m_holders.push_back(id);
  return static_cast<uint32_t>(m_holders.size() - 1);
}

// Add does not check PathLess order; the reader rejects a table out of order.
void TFileTableWriter::Add(const TFileRecord& r) {
  uint8_t tag = static_cast<uint8_t>(r.Kind) & kKindMask;
  if (r.Kind == TFileStat::TKind::File && !r.Stored.empty()) tag |= kExplicitStored;
  if (r.Kind == TFileStat::TKind::File && r.PackOffset >= 0) {
    // A packed file's Stored names its pack, and the reader rejects a packed tag without
    // kExplicitStored.
    if (r.Stored.empty()) throw std::logic_error("TFileTableWriter: a packed file without its pack");
    tag |= kPacked;
  }
  m_body.push_back(static_cast<char>(tag));
  // Shared prefix with the previous path: "/home/u/a.txt" after "/home/u" writes 7 and "/a.txt".
  size_t shared = 0;
  const size_t limit = std::min(m_lastPath.size(), r.Path.size());
  while (shared < limit && m_lastPath[shared] == r.Path[shared]) ++shared;
  PutVarint(m_body, shared);
  PutString(m_body, std::string_view(r.Path).substr(shared));
  PutVarint(m_body, r.Mode);
  PutVarint(m_body, r.Uid);
  PutVarint(m_body, r.Gid);
  // Times as differences: neighbours were mostly written together, and a file's
  // three times are often one.
  auto difference = [](int64_t a, int64_t b) {
    // The subtraction runs in unsigned arithmetic, so a wrap is defined instead of signed
    // overflow; the reader adds the difference back the same way.
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
  };
  // For the first record this is its modify time minus 0.
  PutSigned(m_body, difference(r.Modify, m_lastModify));
  PutSigned(m_body, difference(r.Access, r.Modify));
  PutSigned(m_body, difference(r.Change, r.Modify));
  m_lastModify = r.Modify;
  // Folders carry nothing beyond the times; files carry size, holder and optional stored path and
  // pack offset; links carry their target.
  if (r.Kind == TFileStat::TKind::File) {
    PutVarint(m_body, static_cast<uint64_t>(r.Size));
    PutVarint(m_body, r.Holder);
    if (tag & kExplicitStored) PutString(m_body, r.Stored);
    if (tag & kPacked) PutVarint(m_body, static_cast<uint64_t>(r.PackOffset));
  } else if (r.Kind == TFileStat::TKind::Link) {
    PutString(m_body, r.Target);
  }
  m_lastPath = r.Path;
  ++m_count;
  // Without a sink the body keeps growing until Finish.
  if (m_sink && m_body.size() >= kChunk) {
    m_sink(m_body);
    m_body.clear();
  }
}

// Holder count and each holder id as length-prefixed strings follow the magic and version.
std::string TFileTableWriter::Header() const {
  std::string header(kMagic);
  header.push_back(static_cast<char>(kVersion));
  PutVarint(header, m_holders.size());
  for (const std::string& h : m_holders) PutString(header, h);
  return header;
}

// Records added before streaming started go out right after the header, so the byte order is the
// same as in memory.
void TFileTableWriter::StreamTo(TSink sink) {
  m_sink = std::move(sink);
  m_sink(Header());
  if (!m_body.empty()) {
    m_sink(m_body);
    m_body.clear();
  }
}

std::string TFileTableWriter::Finish() {
  // The zero tag ends the records; the count lets the reader detect records that were lost or
  // duplicated.
  m_body.push_back(0);
  PutVarint(m_body, m_count);
  if (m_sink) {
    m_sink(m_body);
    m_body.clear();
    return {};
  }
  // The header goes in front of the records where they are: no second copy.
  m_body.insert(0, Header());
  return std::move(m_body);
}

// ---- reader ----

TFileTableReader::TFileTableReader(TSource source) : m_source(std::move(source)) {
  std::string magic;
  Bytes(magic, kMagic.size());
  if (magic != kMagic) throw EFileTableError("not a file table");
  const uint8_t version = Byte();
  if (version != kVersion) throw EFileTableError("file table version " + std::to_string(version) + " is unknown");
  const uint64_t holders = Varint();
  // Zero holders is rejected because holders[0] is the table's own session; the upper bound limits
  // the loop on a damaged count.
  if (holders == 0 || holders > kMaxString) throw EFileTableError("file table holder list is damaged");
  for (uint64_t i = 0; i < holders; ++i) {
    std::string id;
    Bytes(id, Varint());
    m_holders.push_back(std::move(id));
  }
}

void TFileTableReader::Fill() {
  if (m_ended) return;
  // Consumed bytes are dropped before appending, so the buffer holds at most the unread bytes plus
  // one chunk. A source returning 0 marks the end, and later calls do nothing.
  m_buffer.erase(0, m_position);
  m_position = 0;
  const size_t had = m_buffer.size();
  m_buffer.resize(had + kChunk);
  const size_t got = m_source(m_buffer.data() + had, kChunk);
  m_buffer.resize(had + got);
  if (got == 0) m_ended = true;
}

uint8_t TFileTableReader::Byte() {
  if (m_position == m_buffer.size()) Fill();
  if (m_position == m_buffer.size()) throw EFileTableError("file table is truncated");
  return static_cast<uint8_t>(m_buffer[m_position++]);
}

// Ten bytes at most (shifts 0 to 63); a tenth byte that still has its high bit set is damage.
uint64_t TFileTableReader::Varint() {
  uint64_t value = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const uint8_t b = Byte();
    value |= static_cast<uint64_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) return value;
  }
  throw EFileTableError("file table holds a damaged number");
}

int64_t TFileTableReader::Signed() {
  const uint64_t v = Varint();
  // ~(v & 1) + 1 is 0 for even v and all ones for odd v, undoing the zigzag: 3 becomes 1 ^ ~0 =
  // -2.
  return static_cast<int64_t>((v >> 1) ^ (~(v & 1) + 1));
}

void TFileTableReader::Bytes(std::string& out, size_t count) {
  // The cap applies before anything is appended, so a damaged length cannot make the string grow
  // without bound. The copy may span several chunks.
  if (count > kMaxString) throw EFileTableError("file table holds a damaged length");
  out.clear();
  while (out.size() < count) {
    if (m_position == m_buffer.size()) Fill();
    if (m_position == m_buffer.size()) throw EFileTableError("file table is truncated");
    const size_t n = std::min(count - out.size(), m_buffer.size() - m_position);
    out.append(m_buffer, m_position, n);
    m_position += n;
  }
}

bool TFileTableReader::Next(TFileRecord& r) {
  // After the end marker, further calls return false without reading.
  if (m_done) return false;
  const uint8_t tag = Byte();
  if (tag == 0) {
    if (Varint() != m_count) throw EFileTableError("file table is damaged: its count does not match");
    m_done = true;
    return false;
  }
  const uint8_t kind = tag & kKindMask;
  // A kind of 0, or any tag bit beyond the three known flags, is damage.
  if (kind == 0 || (tag & ~(kKindMask | kExplicitStored | kPacked)) != 0)
    throw EFileTableError("file table is damaged");
  // A slice of a pack names its pack.
  if ((tag & kPacked) && (kind != static_cast<uint8_t>(TFileStat::TKind::File) || !(tag & kExplicitStored)))
    throw EFileTableError("file table is damaged");
  r.Kind = static_cast<TFileStat::TKind>(kind);
  const uint64_t shared = Varint();
  // The prefix cannot be longer than the path it is taken from.
  if (shared > m_lastPath.size()) throw EFileTableError("file table is damaged");
  std::string suffix;
  Bytes(suffix, Varint());
  r.Path.assign(m_lastPath, 0, shared);
  r.Path += suffix;
  if (!SoundPath(r.Path)) throw EFileTableError("file table holds an invalid path");
  // In order, and nothing below a link: a restore must never write through a
  // link it made itself.
  if (m_count > 0 && !PathLess(m_lastPath, r.Path)) throw EFileTableError("file table is out of order");
  // The byte after the link must be "/", so link "/a/l" rejects "/a/l/x" but not "/a/lx".
  // Remembering only the last link is enough: because "/" ranks lowest, entries below a link sort
  // directly after it.
  if (!m_lastLink.empty() && r.Path.size() > m_lastLink.size() &&
      r.Path.compare(0, m_lastLink.size(), m_lastLink) == 0 && r.Path[m_lastLink.size()] == '/')
    throw EFileTableError("file table holds an entry below a link");
  const uint64_t mode = Varint();
  // Only the permission bits (07777) fit in Mode.
  if (mode > 07777) throw EFileTableError("file table is damaged: a mode out of range");
  r.Mode = static_cast<uint16_t>(mode);
  r.Uid = static_cast<uint32_t>(Varint());
  r.Gid = static_cast<uint32_t>(Varint());
  // Decoded in the writer's order: modify from the previous modify, then access and change from
  // this record's modify, all in unsigned arithmetic.
  r.Modify = static_cast<int64_t>(static_cast<uint64_t>(m_lastModify) + static_cast<uint64_t>(Signed()));
  r.Access = static_cast<int64_t>(static_cast<uint64_t>(r.Modify) + static_cast<uint64_t>(Signed()));
  r.Change = static_cast<int64_t>(static_cast<uint64_t>(r.Modify) + static_cast<uint64_t>(Signed()));
  m_lastModify = r.Modify;
  // Fields are reset so a record object reused across calls keeps nothing of the previous entry.
  r.Size = 0;
  r.Holder = 0;
  r.Stored.clear();
  r.Target.clear();
  r.PackOffset = -1;
  if (r.Kind == TFileStat::TKind::File) {
    r.Size = static_cast<int64_t>(Varint());
    r.Holder = static_cast<uint32_t>(Varint());
    // This keeps ContentEntry's lookup into Holders() in range.
    if (r.Holder >= m_holders.size()) throw EFileTableError("file table is damaged: unknown holder");
    if (tag & kExplicitStored) {
      Bytes(r.Stored, Varint());
      // An explicit stored path that is empty is damage, because empty means the default path.
      if (r.Stored.empty()) throw EFileTableError("file table is damaged");
    }
    if (tag & kPacked) {
      const uint64_t offset = Varint();
      // Offset and length within what a stream can hold.
      if (r.Size < 0 || offset > static_cast<uint64_t>(INT64_MAX - r.Size))
        throw EFileTableError("file table is damaged: a pack offset out of range");
      r.PackOffset = static_cast<int64_t>(offset);
    }
  } else if (r.Kind == TFileStat::TKind::Link) {
    Bytes(r.Target, Varint());
  }
  if (r.Kind == TFileStat::TKind::Link) m_lastLink = r.Path;
  // m_lastPath, m_lastLink and m_count change only after every check has passed, so the next
  // record is compared against this accepted one.
  m_lastPath = r.Path;
  ++m_count;
  return true;
}

}  // namespace qb
