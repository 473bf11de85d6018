#pragma once

#include <cstdint>
#include <string>

namespace qb {

// The part size a new container gets when none is given, chosen by the file
// system of the folder that holds `fileName` (docs/media-format.md, "Part files"):
// vfat 4294967295; msdos (FAT12/16) and iso9660 2147483647; udf the free space
// there; ext2/3/4, xfs, btrfs, zfs, f2fs, tmpfs, overlay, nfs, cifs/smb and fuse
// 2^63 - 2; anything else, or no answer, 2147483647.
int64_t AutomaticPartSize(const std::string& fileName);

// The same choice from a file system's statfs magic number and its type name from
// the mount table (the name tells vfat from msdos, which share one magic number).
// `freeBytes` is what the caller may still write there.
int64_t PartSizeForFileSystem(int64_t magic, const std::string& typeName, int64_t freeBytes);

}  // namespace qb
