// Opens arbitrary bytes as a media file and lists, reads and checks everything
// in it. Any failure must be an exception with a message, never a crash, a hang
// or a sanitizer report.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
  static const std::string path = "/tmp/qb-container-fuzz-" + std::to_string(getpid()) + ".qvd";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    qb::TSingleFileSystem c(path, qb::fmOpenRead | qb::fmShareDenyNone, "pw", "", "",
                            qb::TSFSCompressionLevel::sfsNone);
    Walk(c, "", 0);
    qb::CheckContainer(c, "pw");
  } catch (const std::exception&) {
  }
  std::remove(path.c_str());
  return 0;
}
