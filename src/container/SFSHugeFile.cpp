/*
 * Presents a chain of part files as one continuous stream. Each part starts with a header of
 * kPartHeaderSize bytes that names the next part's file, followed by m_partDataSize content bytes.
 * The first part may begin with foreign prefix bytes found by FindStart, so Locate maps every
 * stream position to a part, a file offset and the bytes left in that part. InternalOpen either
 * starts a fresh chain through AddPart or follows an existing one in OpenParts. Read, Write and
 * SetSize then walk positions across parts, adding or deleting part files as the size changes. In
 * memory mode the parts are memory copies that survive Close.
 */
#include "container/SFSHugeFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <set>

#include "container/ContainerHeader.h"
#include "container/PartHeader.h"
#include "container/PartSize.h"
#include "container/SFSError.h"
#include "container/SFSMemoryFile.h"
#include "container/StorageEnv.h"

namespace qb {

namespace {

namespace fs = std::filesystem;

// A next-part name read from a file must name a file beside the first part:
// anything with a folder in it could make us open or delete files elsewhere.
bool IsSafePartName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

}  // namespace

TSFSHugeFile::TSFSHugeFile(std::string FileName, int64_t PartSize, bool InMemory, bool Exclusive, bool ReadOnly,
                           TStorageEnv* Env)
    : m_fileName(std::move(FileName)),
      m_exclusive(Exclusive),
      m_readOnly(ReadOnly),
      m_inMemory(InMemory),
      m_env(Env ? Env : &TStorageEnv::Disk()) {
  // A PartSize of -1 asks AutomaticPartSize for a size based on the file name; any size below
  // kMinimalPartSize throws in SetPartSize.
  SetPartSize(PartSize == -1 ? AutomaticPartSize(m_fileName) : PartSize);
}

TSFSHugeFile::~TSFSHugeFile() {
  // Close keeps in-memory parts for a later reopen; clearing the flag first makes it release them
  // here.
  m_inMemory = false;
  try {
    Close();
  } catch (...) {
  }
}

void TSFSHugeFile::SetPartSize(int64_t PartSize) {
  if (PartSize < kMinimalPartSize)
    throw ESFSError("File part size is too small. Minimal part size is " + std::to_string(kMinimalPartSize));
  m_partSize = PartSize;
  // Content bytes per part are the part size less its header; part 0 carries m_prefix fewer, so
  // its file still ends at the full part size.
  m_partDataSize = PartSize - static_cast<int64_t>(kPartHeaderSize);
}

std::unique_ptr<TSFSAbstractFile> TSFSHugeFile::MakePart(const std::string& name, bool inMemory) const {
  // Disk parts come from m_env and get m_createMode for files they create; memory parts take
  // neither.
  if (inMemory) return std::make_unique<TSFSMemoryFile>(name, m_exclusive, m_readOnly);
  auto part = m_env->NewFile(name, m_exclusive, m_readOnly);
  part->SetCreateMode(m_createMode);
  return part;
}

// Part headers hold bare file names, which are always resolved in the folder of the first part.
std::string TSFSHugeFile::PartPathBeside(const std::string& fileName, const std::string& nameInFolder) {
  return (fs::path(fileName).parent_path() / nameInFolder).string();
}

std::string TSFSHugeFile::PartPath(const std::string& nameInFolder) const {
  return PartPathBeside(m_fileName, nameInFolder);
}

std::string TSFSHugeFile::NewPartName() const {
  // Numbering starts at the current part count and skips any name that exists on storage or is
  // already used by this chain. With three parts open and no m_partBase, the first name tried is
  // the first part's name followed by 3.
  for (size_t n = m_parts.size();; ++n) {
    std::string candidate = (m_partBase.empty() ? m_fileName : m_partBase) + std::to_string(n);
    const bool taken = m_env->FileExists(candidate) || std::any_of(m_parts.begin(), m_parts.end(), [&](const auto& p) {
                         return p->FileName() == candidate;
                       });
    if (!taken) return candidate;
  }
}

TSFSHugeFile::Location TSFSHugeFile::Locate(int64_t p) const {
  // With a part data size of 1000 and a prefix of 100, position 950 shifts to 1050. That gives
  // part 1, offset 50, a file offset of 50 plus the header size, and 950 bytes left in that part.
  // Part 0 therefore holds only 900 content bytes.
  const int64_t shifted = p + m_prefix;
  const int64_t k = shifted / m_partDataSize;
  const int64_t offset = shifted - k * m_partDataSize;  // prefix included in part 0
  Location loc;
  loc.part = static_cast<size_t>(k);
  loc.fileOffset = offset + static_cast<int64_t>(kPartHeaderSize);
  loc.available = m_partDataSize - offset;
  return loc;
}

bool TSFSHugeFile::InternalOpen(const std::string& FileName, bool Create, bool Force) {
  if (m_opened) throw ESFSError("TSFSHugeFile.InternalOpen - File is already open.");
  bool result = true;
  // In memory with parts still loaded and no Create, the kept parts are reused as they are and
  // nothing is read from storage.
  if (!m_inMemory || m_parts.empty() || Create) {
    if (!m_parts.empty()) throw ESFSError("TSFSHugeFile.InternalOpen - File was not closed.");
    m_fileName = FileName;
    if (Create) {
      // The old chain on storage is deleted first, so parts of a longer earlier file do not remain
      // under names the new chain may use.
      if (!m_inMemory) DeleteChain(m_fileName, *m_env);
      m_parts.clear();
      m_prefix = 0;
      result = AddPart();
      m_size = 0;
    } else {
      const bool complete = OpenParts();
      // Force accepts a chain that breaks after at least one part opened; m_size then counts only
      // the parts that were read.
      result = complete || (Force && !m_parts.empty());
      m_size = GetSize();
    }
    if (!result) {
      m_parts.clear();
      m_size = 0;
    }
  }
  m_position = 0;
  m_opened = result;
  return result;
}

int64_t TSFSHugeFile::FindStart(TSFSAbstractFile& part) {
  // Scans the whole part for the part signature that is followed, right after a part header, by
  // the container signature. Returns that offset, or 0 when none is found. Chunks advance by 65535
  // bytes into a buffer seven bytes longer.
  constexpr int64_t kChunk = 65535;
  constexpr size_t kSig = 8;
  const int64_t size = part.GetSize();
  auto accept = [&](int64_t q) {
    // A candidate needs at least a part header plus the eight container signature bytes between it
    // and the end of the file.
    if (size - q <= static_cast<int64_t>(kPartHeaderSize + kSig - 1)) return false;
    std::array<uint8_t, kSig> sig{};
    part.SetPosition(q + static_cast<int64_t>(kPartHeaderSize));
    return part.Read(sig.data(), kSig) == static_cast<int64_t>(kSig) &&
           std::memcmp(sig.data(), kContainerSignature.data(), kSig) == 0;
  };
  // Chunks overlap by the signature length less one, so a signature that straddles
  // a chunk boundary is still seen once.
  std::vector<uint8_t> buffer(kChunk + kSig - 1);
  for (int64_t base = 0; base < size; base += kChunk) {
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - base);
    part.SetPosition(base);
    const int64_t got = part.Read(buffer.data(), want);
    if (got < static_cast<int64_t>(kSig)) break;
    // Only starts with eight bytes left in the buffer are tried, and at most kChunk of them. For a
    // full 65542-byte buffer, starts 0 to 65534 are tried, the last ending at byte 65541; the next
    // chunk begins at 65535.
    const int64_t last = std::min<int64_t>(kChunk, got - static_cast<int64_t>(kSig) + 1);
    for (int64_t i = 0; i < last; ++i) {
      // memchr jumps to the next 'A' byte, and the full part signature is compared only there; the
      // loop increment then moves past it.
      const void* hit = std::memchr(buffer.data() + i, 'A', static_cast<size_t>(last - i));
      if (!hit) break;
      i = static_cast<const uint8_t*>(hit) - buffer.data();
      if (std::memcmp(buffer.data() + i, kPartSignature.data(), kSig) == 0 && accept(base + i)) return base + i;
    }
  }
  return 0;
}

bool TSFSHugeFile::OpenParts() {
  m_prefix = 0;
  m_missingPart.clear();
  m_missingPartError.clear();
  std::set<std::string> visited;
  std::string path = m_fileName;
  for (size_t index = 0;; ++index) {
    // In memory the part is a copy of the disk file, read once.
    std::unique_ptr<TSFSAbstractFile> disk = m_inMemory ? m_env->NewFile(path, false, true) : MakePart(path, false);
    if (!disk->Open(false)) {
      // A first part that does not open is just a failed open; from the second part on, the path
      // and its error text are kept for the caller.
      if (index > 0) {
        m_missingPart = path;
        m_missingPartError = disk->LastErrorText();
      }
      return false;
    }
    std::unique_ptr<TSFSAbstractFile> part;
    if (m_inMemory) {
      part = MakePart(path, true);
      if (!part->Open(true)) throw ESFSError("TSFSHugeFile.OpenParts - " + part->LastErrorText());
      part->CopyFrom(*disk, 0);
    } else {
      part = std::move(disk);
    }
    // Canonical paths of the parts read are recorded, so a next name that leads back to an earlier
    // part ends the open instead of looping.
    visited.insert(fs::weakly_canonical(fs::path(path)).string());
    // Only the first part can carry a prefix; every later part has its header at offset 0.
    if (index == 0) m_prefix = FindStart(*part);
    const int64_t headerAt = index == 0 ? m_prefix : 0;
    const int64_t fileSize = part->GetSize();
    if (fileSize < headerAt + static_cast<int64_t>(kPartHeaderSize)) return false;
    std::array<uint8_t, kPartHeaderSize> raw{};
    part->SetPosition(headerAt);
    if (part->Read(raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) return false;
    const PartHeader header = DecodePartHeader(raw);
    if (!header.signatureOk) return false;
    if (index == 0) {
      // A part size that cannot hold its own header and prefix is damage.
      if (header.PartSize < kMinimalPartSize || header.PartSize - static_cast<int64_t>(kPartHeaderSize) <= m_prefix)
        return false;
      // The first part's header sets the part size for the whole chain, replacing the size given
      // at construction.
      SetPartSize(header.PartSize);
    }
    part->SetPosition(headerAt + static_cast<int64_t>(kPartHeaderSize));
    m_parts.push_back(std::move(part));
    if (header.NextPartName.empty()) return true;
    // A part that links onward must be full; a shorter one means the chain was cut, and the open
    // is reported incomplete.
    if (fileSize < m_partSize) return false;  // names a next part but is not full
    if (!IsSafePartName(header.NextPartName)) return false;
    path = PartPath(header.NextPartName);
    if (visited.count(fs::weakly_canonical(fs::path(path)).string())) return false;
  }
}

std::vector<std::string> TSFSHugeFile::ChainFiles(const std::string& FileName, TStorageEnv& Env) {
  // Lists a chain's files by reading only their headers, with no size or completeness checks. A
  // damaged chain still yields every reachable file, including the first file whose header fails.
  // The list stops at a file that does not open, a bad signature, an unusable next name or a loop.
  std::vector<std::string> chain;
  std::set<std::string> visited;
  std::string path = FileName;
  for (bool first = true;; first = false) {
    std::array<uint8_t, kPartHeaderSize> raw{};
    {
      auto file = Env.NewFile(path, false, true);
      if (!file->Open(false)) return chain;
      const int64_t start = first ? FindStart(*file) : 0;
      file->SetPosition(start);
      if (file->Read(raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) raw.fill(0);
    }
    chain.push_back(path);
    visited.insert(fs::weakly_canonical(fs::path(path)).string());
    const PartHeader header = DecodePartHeader(raw);
    if (!header.signatureOk || !IsSafePartName(header.NextPartName)) return chain;
    path = PartPathBeside(FileName, header.NextPartName);
    if (visited.count(fs::weakly_canonical(fs::path(path)).string())) return chain;
  }
}

void TSFSHugeFile::DeleteChain(const std::string& FileName, TStorageEnv& Env) {
  // Last part first: interrupted, the rest of the chain can still be followed.
  const std::vector<std::string> chain = ChainFiles(FileName, Env);
  // Deletion stops at the first file that cannot be deleted, so every file that remains is still
  // reachable from the first part.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (!Env.DeleteFile(*it)) return;
}

void TSFSHugeFile::WritePartHeader(size_t part, const std::string& nextName) {
  std::array<uint8_t, kPartHeaderSize> raw{};
  EncodePartHeader(m_partSize, nextName, raw);
  TSFSAbstractFile& file = *m_parts[part];
  // The part's position is saved and restored, so rewriting a header does not move a read or write
  // in progress.
  const int64_t keep = file.GetPosition();
  file.SetPosition(HeaderOffset(part));
  file.WriteBuffer(raw.data(), raw.size());
  file.SetPosition(keep);
}

bool TSFSHugeFile::AddPart() {
  const bool first = m_parts.empty();
  // Only the first part takes the stream's own name; OnNewPart hears each further name before its
  // file is made.
  const std::string path = first ? m_fileName : NewPartName();
  if (!first && OnNewPart) OnNewPart(path);
  auto part = MakePart(path, m_inMemory);
  if (!part->Open(true)) return false;
  std::array<uint8_t, kPartHeaderSize> raw{};
  EncodePartHeader(m_partSize, "", raw);
  // In InternalOpen's create path m_prefix has just been set to 0, so the first header goes at the
  // start of the file.
  part->SetPosition(first ? m_prefix : 0);
  if (part->Write(raw.data(), raw.size()) != static_cast<int64_t>(raw.size())) {
    part->Close();
    // Not in the chain: a part file left behind is never read.
    if (!m_inMemory) (void)m_env->DeleteFile(path);
    return false;
  }
  m_parts.push_back(std::move(part));
  // The previous part is linked to the new one only after the new header is written, and by file
  // name alone. A failed add therefore leaves the chain ending where it did.
  if (!first) WritePartHeader(m_parts.size() - 2, fs::path(path).filename().string());
  return true;
}

void TSFSHugeFile::DeleteLastPartFile() {
  // The first part is never removed this way.
  if (m_parts.size() <= 1) throw ESFSError("TSFSHugeFile.DeleteLastPartFile - No parts to delete.");
  const std::string name = m_parts.back()->FileName();
  m_parts.back()->Close();
  m_parts.pop_back();
  // Cut from the chain below: a part file left behind is never read.
  if (!m_inMemory) (void)m_env->DeleteFile(name);
  // The new last part's header then names no next part, which ends the chain on storage.
  WritePartHeader(m_parts.size() - 1, "");
}

bool TSFSHugeFile::RenameTo(const std::string& NewName) {
  // Only the first part's file is renamed. Clearing m_partBase makes parts added later take their
  // names from NewName.
  if (m_parts.empty() || m_inMemory) return false;
  if (!m_env->RenameFile(m_parts.front()->FileName(), NewName)) return false;
  m_parts.front()->Renamed(NewName);
  m_fileName = NewName;
  m_partBase.clear();
  return true;
}

void TSFSHugeFile::EndChainAtLastPart() {
  if (m_parts.empty()) return;
  const size_t last = m_parts.size() - 1;
  TSFSAbstractFile& file = *m_parts[last];
  std::array<uint8_t, kPartHeaderSize> raw{};
  const int64_t keep = file.GetPosition();
  file.SetPosition(HeaderOffset(last));
  const bool read = file.Read(raw.data(), raw.size()) == static_cast<int64_t>(raw.size());
  file.SetPosition(keep);
  // The header is rewritten only when it still names a next part, so a chain that already ends
  // here is not written to.
  if (read && !DecodePartHeader(raw).NextPartName.empty()) WritePartHeader(last, "");
}

void TSFSHugeFile::DeleteStalePartsFor(int64_t Size) {
  if (m_parts.empty() || m_inMemory) return;
  // need is the number of parts a stream of Size bytes spans. For each part not yet open, a file
  // under the name NewPartName would try first for that count is deleted, unless a chain part
  // already uses that name.
  const size_t need = Locate(Size).part + 1;
  for (size_t n = m_parts.size(); n < need; ++n) {
    const std::string name = (m_partBase.empty() ? m_fileName : m_partBase) + std::to_string(n);
    const bool inChain =
        std::any_of(m_parts.begin(), m_parts.end(), [&](const auto& p) { return p->FileName() == name; });
    // Best effort: a stale part that stays is outside the chain and never read.
    if (!inChain && m_env->FileExists(name)) (void)m_env->DeleteFile(name);
  }
}

int64_t TSFSHugeFile::Read(void* Buffer, int64_t Count) {
  // Reading from past the end throws, while reading exactly at the end returns 0.
  if (m_position > m_size) throw ESFSError("TSFSHugeFile.Read - Stream read error.");
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const Location loc = Locate(m_position);
    // Each pass reads at most to the end of one part; running out of parts or a short read ends
    // the call with what was read so far.
    if (loc.part >= m_parts.size()) break;
    const int64_t n = std::min(loc.available, Count - done);
    TSFSAbstractFile& part = *m_parts[loc.part];
    part.SetPosition(loc.fileOffset);
    const int64_t got = part.Read(out + done, n);
    done += got;
    m_position += got;
    if (got < n) break;
  }
  return done;
}

void TSFSHugeFile::StartWriteBack(int64_t Offset, int64_t Count) {
  // The range is split at part boundaries and ends at the stream size or the last part; each piece
  // goes to its part with that part's file offset.
  while (Count > 0 && Offset < m_size) {
    const Location loc = Locate(Offset);
    if (loc.part >= m_parts.size()) return;
    const int64_t n = std::min(loc.available, Count);
    m_parts[loc.part]->StartWriteBack(loc.fileOffset, n);
    Offset += n;
    Count -= n;
  }
}

void TSFSHugeFile::DropCached(int64_t Offset, int64_t Count) {
  while (Count > 0 && Offset < m_size) {
    const Location loc = Locate(Offset);
    if (loc.part >= m_parts.size()) return;
    const int64_t n = std::min(loc.available, Count);
    m_parts[loc.part]->DropCached(loc.fileOffset, n);
    Offset += n;
    Count -= n;
  }
}

int64_t TSFSHugeFile::Write(const void* Buffer, int64_t Count) {
  if (Count <= 0 || m_parts.empty()) return 0;
  // A write past the end first grows the stream to the write position through SetSize, which also
  // moves m_position there. If that step fails, 0 is returned and nothing is written.
  if (m_position > m_size) {
    const int64_t target = m_position;
    try {
      SetSize(target);
    } catch (const ESFSError&) {
      return 0;
    }
    if (m_position != target) return 0;
  }
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  while (done < Count) {
    const Location loc = Locate(m_position);
    // Positions beyond the last part add parts one at a time; when a part cannot be made, the
    // bytes written so far are returned.
    while (loc.part >= m_parts.size()) {
      if (!AddPart()) return done;
    }
    const int64_t n = std::min(loc.available, Count - done);
    TSFSAbstractFile& part = *m_parts[loc.part];
    part.SetPosition(loc.fileOffset);
    const int64_t put = part.Write(in + done, n);
    done += put;
    m_position += put;
    m_size = std::max(m_size, m_position);
    if (put < n) break;
  }
  return done;
}

void TSFSHugeFile::ReadBuffer(void* Buffer, int64_t Count) {
  // Turns a short read into an exception; a zero count never reads.
  if (Count != 0 && Read(Buffer, Count) != Count) throw ESFSError("TSFSHugeFile.ReadBuffer - Stream read error.");
}

void TSFSHugeFile::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count != 0 && Write(Buffer, Count) != Count) throw ESFSError("TSFSHugeFile.WriteBuffer - Stream write error.");
}

int64_t TSFSHugeFile::Seek(TSeekOrigin Origin, int64_t Offset) {
  int64_t target = 0;
  switch (Origin) {
    case TSeekOrigin::soBeginning:
      // Seeking past the end is allowed; only a resulting negative position throws.
      if (Offset < 0) throw ESFSError("TSFSHugeFile.Seek - Offset < 0 from file beginning.");
      target = Offset;
      break;
    case TSeekOrigin::soCurrent: target = m_position + Offset; break;
    case TSeekOrigin::soEnd: target = m_size + Offset; break;
  }
  if (target < 0) throw ESFSError("TSFSHugeFile.Seek - Negative position.");
  m_position = target;
  return m_position;
}

void TSFSHugeFile::SetSize(int64_t NewSize) {
  if (m_parts.empty()) throw ESFSError("TSFSHugeFile.SetSize - File is not open.");
  if (NewSize < 0) throw ESFSError("TSFSHugeFile.SetSize - Negative size.");
  const Location loc = Locate(NewSize);
  try {
    // Growing fills the current last part to the full part size before each new part is added.
    // Shrinking deletes parts from the end until the part holding the new end is last. That part
    // is then cut to the new end's file offset. With a data size of 1000 and no prefix, a size of
    // 1000 leaves two parts, the second holding only its header.
    if (loc.part + 1 >= m_parts.size()) {
      while (m_parts.size() <= loc.part) {
        m_parts.back()->SetSize(m_partSize);
        if (!AddPart()) throw ESFSError("TSFSHugeFile.SetSize - can not create a new part file.");
      }
    } else {
      while (m_parts.size() > loc.part + 1) DeleteLastPartFile();
    }
    m_parts[loc.part]->SetSize(loc.fileOffset);
  } catch (...) {
    // On failure the size is recomputed from the part files as they were left, and the position is
    // pulled back inside it before rethrowing.
    m_size = GetSize();
    m_position = std::min(m_position, m_size);
    throw;
  }
  m_size = NewSize;
  // The position moves to the new end.
  m_position = NewSize;
}

int64_t TSFSHugeFile::GetSize() const {
  if (m_parts.empty()) return 0;
  int64_t total = 0;
  for (const auto& part : m_parts)
    total += std::max<int64_t>(0, part->GetSize() - static_cast<int64_t>(kPartHeaderSize));
  return std::max<int64_t>(0, total - m_prefix);
}

void TSFSHugeFile::SetInMemory(bool Value) {
  if (Value == m_inMemory) return;
  // Each part is copied into a new file of the other kind under the same name, which replaces the
  // old object. A part that cannot be made throws, and the flag changes only after every part has
  // been copied.
  for (auto& old : m_parts) {
    auto copy = MakePart(old->FileName(), Value);
    if (!copy->Open(true))
      throw ESFSError("TSFSHugeFile.SetInMemory - can not create " + old->FileName() + ": " + copy->LastErrorText());
    copy->CopyFrom(*old, 0);
    old = std::move(copy);
  }
  m_inMemory = Value;
}

void TSFSHugeFile::Close() {
  // In memory the parts and size stay, so InternalOpen without Create can take them up again; only
  // the open state and position are reset.
  if (!m_inMemory) {
    m_parts.clear();
    m_size = 0;
  }
  m_position = 0;
  m_opened = false;
}

void TSFSHugeFile::Flush() {
  // Parts are flushed in order, and the first part that throws stops the flushing of the parts
  // after it.
  for (auto& part : m_parts) part->Flush();
}

}  // namespace qb
