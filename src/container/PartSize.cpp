#include "container/PartSize.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qb {

namespace {

constexpr int64_t kSmallParts = 2147483647;
constexpr int64_t kFat32Parts = 4294967295LL;
constexpr int64_t kOnePart = 0x7FFFFFFFFFFFFFFELL;

// The type name of the mount that holds device `dev`, from /proc/self/mountinfo.
std::string MountTypeOf(dev_t dev) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, majmin;
    fields >> id >> parent >> majmin;
    unsigned maj = 0, min = 0;
    if (std::sscanf(majmin.c_str(), "%u:%u", &maj, &min) != 2) continue;
    if (maj != major(dev) || min != minor(dev)) continue;
    const auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    tail >> found;  // later mounts of the same device win, as they hide earlier ones
  }
  return found;
}

}  // namespace

int64_t PartSizeForFileSystem(int64_t magic, const std::string& typeName, int64_t freeBytes) {
  switch (static_cast<uint32_t>(magic)) {
    case 0x4d44:  // FAT of any width: the mount type tells which driver
      return typeName == "vfat" ? kFat32Parts : kSmallParts;
    case 0x9660:  // iso9660
      return kSmallParts;
    case 0x15013346:  // udf
      return freeBytes;
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x2FC12FC1:  // zfs
    case 0xF2F52010:  // f2fs
    case 0x01021994:  // tmpfs
    case 0x794c7630:  // overlay
    case 0x6969:      // nfs
    case 0xFF534D42:  // cifs
    case 0xFE534D42:  // smb2
    case 0x517B:      // smb
    case 0x65735546:  // fuse
      return kOnePart;
    default: return kSmallParts;
  }
}

int64_t AutomaticPartSize(const std::string& fileName) {
  std::filesystem::path folder = std::filesystem::path(fileName).parent_path();
  if (folder.empty()) folder = ".";
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0) return kSmallParts;
  struct statvfs vfs {};
  int64_t freeBytes = 0;
  if (::statvfs(folder.c_str(), &vfs) == 0)
    freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
  std::string typeName;
  if (static_cast<uint32_t>(fs.f_type) == 0x4d44) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) typeName = MountTypeOf(st.st_dev);
  }
  return PartSizeForFileSystem(static_cast<int64_t>(fs.f_type), typeName, freeBytes);
}

}  // namespace qb
