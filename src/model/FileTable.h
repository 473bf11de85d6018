#pragma once

// A session's file table: every file, folder and symbolic link the job's selection
// held on disk when the session ran, with what a restore puts back beyond the
// content (mode, owner, times, link targets, names exactly as the disk spelled
// them), and for each file the session whose folder holds its content: the session
// itself, or an earlier session of the same media file when the file had not
// changed since.
//
// Stored as the stream "{ID}.files" at the container root, beside the session
// document "{ID}.session". Readers that do not know it see an ordinary session
// holding the files it stored itself. Layout: docs/media-format.md, "File table".

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// What the scan of a backup finds for one disk entry.
// (Members ordered for size: a scan of a million files holds a million of these.)
struct TFileStat {
  enum class TKind : uint8_t { File = 1, Folder = 2, Link = 3 };
  std::string Path;  // absolute, "/"-separated, exact bytes, no trailing "/"
  int64_t Size = 0;  // a file's length; 0 for folders and links
  // Nanoseconds since 1970-01-01 UTC.
  int64_t Modify = 0;
  int64_t Access = 0;
  int64_t Change = 0;
  uint32_t Uid = 0;
  uint32_t Gid = 0;
  uint16_t Mode = 0;  // permission bits (07777)
  TKind Kind = TKind::File;
};

// One entry of a file table.
struct TFileRecord : TFileStat {
  uint32_t Holder = 0;  // files: index into the table's holders
  // Files: the content's path below the holder's session folder when it is not
  // DefaultStoredPath(Path).
  // A packed file's stored path names its pack (below the holder's session
  // folder, as above); its content is the Size bytes from PackOffset on.
  std::string Stored;
  int64_t PackOffset = -1;  // files: -1 unless packed
  std::string Target;       // links: where the link points, exact bytes
};

// A table time split into whole seconds (rounded down, also before 1970) and the
// nanoseconds after them.
struct TSplitTime {
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
};
TSplitTime SplitTime(int64_t nanoseconds);

// A damaged or truncated table.
class EFileTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The order of a table: byte order of the paths with "/" below every other byte,
// so a folder's entries follow it before any name that merely starts like it.
bool PathLess(std::string_view a, std::string_view b);

// Where a backup stores the content of `diskPath` below its session folder:
// "/home/u/a.txt" -> "home\u\a.txt".
std::string DefaultStoredPath(std::string_view diskPath);

// The container path of a record's content: "{HOLDER}\" + its stored path (for a
// packed file, the pack's).
std::string ContentEntry(const TFileRecord& record, const std::vector<std::string>& holders);

// The restore item a table entry answers to in session `sessionId`:
// "{ID}\home\u\a.txt" (folders without a trailing "\").
std::string TableItemPath(std::string_view sessionId, std::string_view diskPath);

// Builds a table, records added in PathLess order: in memory, or handed on in
// pieces as it grows.
class TFileTableWriter {
 public:
  using TSink = std::function<void(std::string_view)>;

  // holders[0] is the session the table belongs to.
  explicit TFileTableWriter(std::vector<std::string> holders);
  // The index of holder `id`, added when new. REQUIRES: before StreamTo.
  uint32_t HolderIndex(const std::string& id);
  // From here on the table's bytes go to `sink` as they are made, the header
  // first; Finish hands over the rest.
  void StreamTo(TSink sink);
  void Add(const TFileRecord& record);
  // The table's bytes (empty when streamed); the writer is spent.
  std::string Finish();

 private:
  std::string Header() const;

  std::vector<std::string> m_holders;
  TSink m_sink;
  std::string m_body;
  std::string m_lastPath;
  int64_t m_lastModify = 0;
  uint64_t m_count = 0;
};

// Reads a table record by record from `source`, which fills up to the count asked
// and returns how many bytes it gave (0 at the end). Throws EFileTableError for a
// table that is damaged, truncated or of an unknown version.
class TFileTableReader {
 public:
  using TSource = std::function<size_t(char*, size_t)>;
  explicit TFileTableReader(TSource source);

  const std::vector<std::string>& Holders() const { return m_holders; }
  // The next record into `record`; false after the last one.
  bool Next(TFileRecord& record);

 private:
  uint8_t Byte();
  uint64_t Varint();
  int64_t Signed();
  void Bytes(std::string& out, size_t count);
  void Fill();

  TSource m_source;
  std::string m_buffer;
  size_t m_position = 0;
  bool m_ended = false;
  std::vector<std::string> m_holders;
  std::string m_lastPath;
  int64_t m_lastModify = 0;
  std::string m_lastLink;
  uint64_t m_count = 0;
  bool m_done = false;
};

}  // namespace qb
