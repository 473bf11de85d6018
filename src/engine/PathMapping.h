#pragma once

// Where a disk file goes inside a session, and where a stored file goes back to.
//
// Container paths use "\" and start with the session folder:
//   disk /home/u/a.txt        <->  {ID}\home\u\a.txt     (written here: no drive part)
//   disk C:\Data\a.txt        <->  {ID}\C:\Data\a.txt    (written on Windows: drive "C:")
//   disk \\srv\share\d\a.txt  <->  {ID}\\\srv\share\d\a.txt
// A stored name that is not valid UTF-8 was written on Windows in its code page and
// is read as Windows-1252 when it becomes a disk name (platform::StoredNameAsUtf8).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Last part of a disk path ("/home/u/a.txt" -> "a.txt").
std::string DiskFileName(std::string_view diskPath);
// Folder part of a disk path with its trailing "/" ("/home/u/a.txt" -> "/home/u/").
std::string DiskFolderOf(std::string_view diskPath);
// Last part of a container path ("{ID}\home\a.txt" -> "a.txt").
std::string EntryFileName(std::string_view entry);

// The container folder a disk file is stored in, with its trailing "\":
// "{ID}\home\u\" for "/home/u/a.txt". REQUIRES: an absolute disk path.
// Throws std::runtime_error when the path cannot be stored as it is (a name holding
// a "\", which container paths use as their separator).
std::string BackupFolderFor(std::string_view sessionId, std::string_view diskFile);

// A stored path split after its session folder.
struct TStoredPath {
  enum class Origin { Posix, WindowsDrive, WindowsShare };
  Origin From = Origin::Posix;
  std::string Drive;               // "C:" or "\\srv\share"; empty for Posix
  std::vector<std::string> Parts;  // below the drive, as UTF-8 disk names
};

// Splits a container file path ("{ID}\..."). Throws std::runtime_error for a path
// that does not name a file below a session folder, and "<entry>: invalid name"
// for empty, "." and ".." parts and parts holding "/" or a NUL (a damaged or
// crafted media file must not write outside the target).
TStoredPath ParseStoredPath(std::string_view entry);

// The file's original place on this system. Throws std::runtime_error naming the
// stored path for a file backed up on Windows (its drive does not exist here).
std::filesystem::path OriginalPlaceOf(std::string_view entry);
// Below `folder`: the whole path below the drive, or the file name alone.
std::filesystem::path AlternatePlaceOf(std::string_view entry, const std::filesystem::path& folder,
                                       bool keepFolderStructure);

// The restore item a user names by the file's original disk path: the file form
// "{ID}\home\u\a.txt" and, for folders, the folder form with a trailing "\".
std::string ItemForDiskPath(std::string_view sessionId, std::string_view diskPath, bool folder);

}  // namespace qb
