#pragma once

// The 512-byte directory record: one file or folder of a container
// (docs/media-format.md, "Directory record"). Records live seven to a directory
// page; record i is at data offset (i mod 7) * 512 of the (i div 7)-th page.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "container/crypto/PasswordRecord.h"

namespace qb {

inline constexpr size_t kDirRecordSize = 512;
inline constexpr size_t kDirNameField = 260;  // NUL-terminated
inline constexpr size_t kMaxDirNameLength = 259;

// A record's password record, held out of line: most records have none (all
// zero), and a container keeps every record in memory while it is open.
class TDIRPassword {
 public:
  TDIRPassword() = default;
  TDIRPassword(const TPasswordRecord& record) { *this = record; }  // NOLINT: reads like the field it was
  TDIRPassword& operator=(const TPasswordRecord& record) {
    m_record = record.IsZero() ? nullptr : std::make_shared<const TPasswordRecord>(record);
    return *this;
  }
  operator const TPasswordRecord&() const { return m_record ? *m_record : kZero; }  // NOLINT

 private:
  static inline const TPasswordRecord kZero{};
  std::shared_ptr<const TPasswordRecord> m_record;
};

struct TDIRRecord {
  int32_t FirstMapPageNo = -1;            // offset 0; -1 = no pages
  int64_t Size = 0;                       // offset 4
  int64_t CreationTime = 0;               // offset 12, FILETIME (UTC)
  int64_t LastWriteTime = 0;              // offset 20
  int64_t LastAccessTime = 0;             // offset 28
  uint32_t Attr = 0;                      // offset 36
  int32_t ParentID = -1;                  // offset 40; -1 = the root
  uint32_t Reserved44 = 0;                // offset 44
  TDIRPassword PasswordRecord;            // offset 48, 172 bytes
  uint8_t IsDirectory = 0;                // offset 220
  uint8_t Deleted = 0;                    // offset 221
  uint8_t Encrypted = 0;                  // offset 222
  uint8_t Reserved223 = 0;                // offset 223
  std::string FileName;                   // offset 224, up to 259 bytes + NUL
  std::array<uint8_t, 28> Reserved484{};  // offset 484
};

// Names longer than 259 bytes are cut to 259.
void EncodeDirRecord(const TDIRRecord& rec, std::span<uint8_t, kDirRecordSize> out);
TDIRRecord DecodeDirRecord(std::span<const uint8_t, kDirRecordSize> in);

}  // namespace qb
