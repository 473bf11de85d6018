// Opens arbitrary bytes as a media file and lists, reads and checks everything
// in it. Any failure must be an exception with a message, never a crash, a hang
// or a sanitizer report, and nothing may be written.

#include <cstdint>
#include <string>
#include <vector>

#include "container/crash/MemoryStorageEnv.h"
#include "container/ContainerCheck.h"
#include "container/DIRManager.h"
#include "container/SFSFileStream.h"
#include "container/SingleFileSystem.h"

namespace {

void Walk(qb::TSingleFileSystem& c, const std::string& folder, int depth) {
  if (depth > 64) return;
  qb::TSearchRec rec;
  std::vector<std::string> subfolders;
  std::vector<std::string> files;
  for (int r = c.FindFirst(folder + "\\*", qb::faAnyFile, rec); r == 0; r = c.FindNext(rec))
    if (!rec.InvalidName)  // as every reader: a damaged name is never followed
      ((rec.Attr & qb::faDirectory) ? subfolders : files).push_back(folder + "\\" + rec.Name);
  c.FindClose(rec);
  std::vector<uint8_t> buf(1 << 16);
  for (const auto& f : files) {
    try {
      qb::TSFSFileStream s(&c, f, qb::fmOpenRead, "pw");
      for (int i = 0; i < 64 && s.Read(buf.data(), static_cast<int32_t>(buf.size())) > 0; ++i) {
      }
    } catch (const std::exception&) {
    }
  }
  for (const auto& d : subfolders) Walk(c, d, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "/fuzz/media.qvd";
  qb::test::TDiskImage files;
  files[path] = qb::test::TStoredFile{1, qb::test::TFileBytes(data, data + size)};
  qb::test::TMemoryStorageEnv env(files);
  try {
    qb::TSingleFileSystem c(path, qb::fmOpenRead | qb::fmShareDenyNone, "pw", "", "", qb::TSFSCompressionLevel::sfsNone,
                            -1, &env);
    Walk(c, "", 0);
    qb::CheckContainer(c, "pw");
  } catch (const std::exception&) {
  }
  // A reader writes nothing.
  if (env.Files() != files || !env.Misuse().empty()) __builtin_trap();
  return 0;
}
