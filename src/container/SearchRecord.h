#pragma once

// What FindFirst/FindNext hand back for one directory entry.

#include <cstdint>
#include <string>

namespace qb {

// Attribute bits of directory records (Windows meaning).
enum TSFSAttribute : uint32_t {
  faReadOnly = 0x01,
  faHidden = 0x02,
  faSysFile = 0x04,
  faVolumeID = 0x08,
  faDirectory = 0x10,
  faArchive = 0x20,
  faAnyFile = 0x3F,
};

// The system's find-data block: times are the record's FILETIME values (UTC).
struct TWin32FindData {
  uint32_t dwFileAttributes = 0;
  int64_t ftCreationTime = 0;
  int64_t ftLastAccessTime = 0;
  int64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;  // always 0
  uint32_t nFileSizeLow = 0;   // low 32 bits of the record's Size
  std::string cFileName;
};

struct TSearchRec {
  uint32_t Time = 0;  // LastWriteTime as a local DOS date-time
  uint32_t Size = 0;  // low 32 bits of the record's Size
  uint32_t Attr = 0;
  std::string Name;
  uint32_t ExcludeAttr = 0;
  int32_t FindHandle = -1;  // search slot; -1 before FindFirst
  TWin32FindData FindData;
  // Directory record index of the entry last returned (our addition, so callers
  // can read the whole record without resolving its path again).
  int32_t Index = -1;
  // The entry's stored name is damage (see sfspath::IsValidName; our addition).
  // Such an entry is still returned, so that a listing can report it, but a
  // path made with its Name leads elsewhere: never open it or search below it
  // by path.
  bool InvalidName = false;
};

}  // namespace qb
