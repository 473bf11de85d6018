/*
 * Converts a TDIRRecord to and from its fixed 512-byte layout, with integers in little-endian
 * order at the offsets listed in the struct. Encoding starts from a zeroed buffer, so every byte
 * no field covers is written as 0. The reserved fields are carried through unchanged, so a decode
 * followed by an encode keeps them.
 */
#include "container/DirectoryRecord.h"

#include <algorithm>
#include <cstring>

#include "container/Endian.h"

namespace qb {

void EncodeDirRecord(const TDIRRecord& rec, std::span<uint8_t, kDirRecordSize> out) {
  uint8_t* p = out.data();
  std::memset(p, 0, kDirRecordSize);
  le::StoreI32(p + 0, rec.FirstMapPageNo);
  le::StoreI64(p + 4, rec.Size);
  le::StoreI64(p + 12, rec.CreationTime);
  le::StoreI64(p + 20, rec.LastWriteTime);
  le::StoreI64(p + 28, rec.LastAccessTime);
  le::Store32(p + 36, rec.Attr);
  le::StoreI32(p + 40, rec.ParentID);
  le::Store32(p + 44, rec.Reserved44);
  EncodePasswordRecord(rec.PasswordRecord, std::span<uint8_t, kPasswordRecordSize>(p + 48, kPasswordRecordSize));
  p[220] = rec.IsDirectory;
  p[221] = rec.Deleted;
  p[222] = rec.Encrypted;
  p[223] = rec.Reserved223;
  // At most 259 bytes are copied, so byte 483 is always left as the NUL that ends the name.
  std::memcpy(p + 224, rec.FileName.data(), std::min(rec.FileName.size(), kMaxDirNameLength));
  std::memcpy(p + 484, rec.Reserved484.data(), rec.Reserved484.size());
}

TDIRRecord DecodeDirRecord(std::span<const uint8_t, kDirRecordSize> in) {
  const uint8_t* p = in.data();
  TDIRRecord rec;
  rec.FirstMapPageNo = le::LoadI32(p + 0);
  rec.Size = le::LoadI64(p + 4);
  rec.CreationTime = le::LoadI64(p + 12);
  rec.LastWriteTime = le::LoadI64(p + 20);
  rec.LastAccessTime = le::LoadI64(p + 28);
  rec.Attr = le::Load32(p + 36);
  rec.ParentID = le::LoadI32(p + 40);
  rec.Reserved44 = le::Load32(p + 44);
  rec.PasswordRecord = DecodePasswordRecord(std::span<const uint8_t, kPasswordRecordSize>(p + 48, kPasswordRecordSize));
  rec.IsDirectory = p[220];
  rec.Deleted = p[221];
  rec.Encrypted = p[222];
  rec.Reserved223 = p[223];
  const auto* name = reinterpret_cast<const char*>(p + 224);
  // Reads up to the first NUL, or all 260 bytes of the field when it has none, so a decoded name
  // can be one byte longer than one that EncodeDirRecord writes.
  rec.FileName.assign(name, strnlen(name, kDirNameField));
  std::memcpy(rec.Reserved484.data(), p + 484, rec.Reserved484.size());
  return rec;
}

}  // namespace qb
