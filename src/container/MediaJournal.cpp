#include "container/MediaJournal.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "container/ContainerHeader.h"
#include "container/Endian.h"
#include "container/SFSAbstractFile.h"
#include "container/SFSError.h"
#include "container/SFSHugeFile.h"
#include "container/StorageEnv.h"
#include "platform/Platform.h"

namespace qb {

namespace {

// Journal header (docs/media-format.md, "Rollback journal").
constexpr char kJournalMagic[8] = {'Q', 'B', 'J', 'O', 'U', 'R', 'N', '1'};
constexpr uint32_t kJournalVersion = 1;
constexpr size_t kJournalHeaderSize = 512;
constexpr size_t kOffVersion = 8;
constexpr size_t kOffPageSize = 12;
constexpr size_t kOffSize = 16;
constexpr size_t kOffNonce = 24;
constexpr size_t kOffContainerHeader = 40;
constexpr size_t kOffIdentityLength = 296;
constexpr size_t kOffIdentity = 300;
constexpr size_t kMaxIdentity = 128;
constexpr size_t kOffHeaderCrc = 508;

// Records: kind, length, value, data, then a CRC-32 over the nonce and all of that.
constexpr uint32_t kRecordPage = 1;          // value: page number; data: its old bytes
constexpr uint32_t kRecordNewPart = 2;       // data: path of a part file about to be made
constexpr uint32_t kRecordReplacedPart = 3;  // data: path of a replaced part to delete after the rename
// The original size of a creation journal.
constexpr int64_t kCreationSize = -1;
constexpr size_t kRecordHead = 16;
constexpr size_t kMaxPendingBytes = 1 << 20;

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) { return libdeflate_crc32(crc, data, size); }

// Header fields that never change after a container is made: signature,
// geometry, the password record (random key material when encrypted) and the
// encryption byte.
bool SameContainerFields(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, 8) == 0 && std::memcmp(a + 16, b + 16, 12) == 0 && std::memcmp(a + 52, b + 52, 173) == 0;
}

bool HasKeyMaterial(const uint8_t* header) {
  return header[224] != 0 && std::any_of(header + 52, header + 84, [](uint8_t b) { return b != 0; });
}

// True when the container open in `file` is the one whose header was `original`
// when the journal was made.
bool MadeFor(const uint8_t* original, const std::string& originalIdentity, TSFSHugeFile& file,
             const std::string& identity) {
  std::array<uint8_t, kContainerHeaderSize> current{};
  bool readable = false;
  try {
    file.Seek(TSeekOrigin::soBeginning, 0);
    readable = file.Size() >= static_cast<int64_t>(current.size()) &&
               file.Read(current.data(), current.size()) == static_cast<int64_t>(current.size()) &&
               std::memcmp(current.data(), kContainerSignature.data(), 8) == 0;
  } catch (const ESFSError&) {
    readable = false;
  }
  const bool sameFile = !originalIdentity.empty() && originalIdentity == identity;
  if (!readable) return sameFile;
  if (!SameContainerFields(original, current.data())) return false;
  // Without key material two containers can look alike: then the file itself
  // must be the same where that can be told.
  return HasKeyMaterial(original) || sameFile || originalIdentity.empty() || identity.empty();
}

}  // namespace

TMediaJournal::TMediaJournal(TStorageEnv& env, const std::string& media, TSFSHugeFile& file, int32_t pageSize)
    : m_env(env), m_name(MediaJournalName(media)), m_media(&file), m_pageSize(pageSize) {
  m_originalSize = file.Size();
  std::array<uint8_t, kContainerHeaderSize> header{};
  const int64_t headerBytes = std::min<int64_t>(m_originalSize, kContainerHeaderSize);
  file.Seek(TSeekOrigin::soBeginning, 0);
  if (headerBytes > 0 && file.Read(header.data(), headerBytes) != headerBytes)
    throw ESFSError("TMediaJournal.Create - cannot read the container header of " + media);
  m_identity = env.FileIdentity(media);
  Start(header);
}

TMediaJournal::TMediaJournal(TStorageEnv& env, const std::string& media, const std::string& newFile,
                             std::span<const uint8_t> header)
    : m_env(env), m_name(MediaJournalName(media)), m_media(nullptr), m_pageSize(0), m_originalSize(kCreationSize) {
  m_identity = env.FileIdentity(newFile);
  Start(header);
}

void TMediaJournal::Start(std::span<const uint8_t> containerHeader) {
  if (!platform::SecureRandom(m_nonce)) {
    std::random_device random;
    for (uint8_t& b : m_nonce) b = static_cast<uint8_t>(random());
  }
  std::array<uint8_t, kJournalHeaderSize> header{};
  std::memcpy(header.data(), kJournalMagic, sizeof kJournalMagic);
  le::Store32(header.data() + kOffVersion, kJournalVersion);
  le::StoreI32(header.data() + kOffPageSize, m_pageSize);
  le::StoreI64(header.data() + kOffSize, m_originalSize);
  std::memcpy(header.data() + kOffNonce, m_nonce.data(), m_nonce.size());
  std::memcpy(header.data() + kOffContainerHeader, containerHeader.data(),
              std::min(containerHeader.size(), kContainerHeaderSize));
  if (m_identity.size() > kMaxIdentity) m_identity.clear();
  le::Store32(header.data() + kOffIdentityLength, static_cast<uint32_t>(m_identity.size()));
  std::memcpy(header.data() + kOffIdentity, m_identity.data(), m_identity.size());
  le::Store32(header.data() + kOffHeaderCrc, Crc32(header.data(), kOffHeaderCrc));

  m_file = m_env.NewFile(m_name, false, false);
  if (!m_file->Open(true))
    throw ESFSError("TMediaJournal.Create - cannot create " + m_name + ": " + m_file->LastErrorText());
  if (m_file->Write(header.data(), header.size()) != static_cast<int64_t>(header.size()))
    throw ESFSError("TMediaJournal.Create - cannot write " + m_name + ": " + m_file->LastErrorText());
  m_end = static_cast<int64_t>(header.size());
  m_file->Flush();
  if (!m_env.SyncFolderOf(m_name)) throw ESFSError("TMediaJournal.Create - cannot sync the folder of " + m_name);
}

TMediaJournal::~TMediaJournal() {
  try {
    if (m_file) m_file->Close();
  } catch (...) {
    // Whatever did not reach the journal protects no page that was changed.
  }
}

void TMediaJournal::Append(uint32_t kind, int64_t value, const uint8_t* data, uint32_t length) {
  const size_t at = m_pending.size();
  m_pending.resize(at + kRecordHead + length + 4);
  uint8_t* p = m_pending.data() + at;
  le::Store32(p, kind);
  le::Store32(p + 4, length);
  le::StoreI64(p + 8, value);
  if (length > 0) std::memcpy(p + kRecordHead, data, length);
  const uint32_t crc = Crc32(p, kRecordHead + length, Crc32(m_nonce.data(), m_nonce.size()));
  le::Store32(p + kRecordHead + length, crc);
  m_unsynced = true;
  if (m_pending.size() >= kMaxPendingBytes) WriteOut();
}

void TMediaJournal::WriteOut() {
  if (m_pending.empty()) return;
  m_file->SetPosition(m_end);
  const int64_t want = static_cast<int64_t>(m_pending.size());
  if (m_file->Write(m_pending.data(), want) != want)
    throw ESFSError("TMediaJournal.Write - cannot write " + m_name + ": " + m_file->LastErrorText());
  m_end += want;
  m_pending.clear();
}

void TMediaJournal::Protect(int64_t offset, int64_t length) {
  if (length <= 0 || !m_media) return;
  const int64_t end = std::min(offset + length, m_originalSize);
  for (int64_t page = offset / m_pageSize; page * m_pageSize < end; ++page) {
    if (m_saved.count(page)) continue;
    const int64_t at = page * m_pageSize;
    const int64_t n = std::min<int64_t>(m_pageSize, m_originalSize - at);
    m_page.resize(static_cast<size_t>(n));
    m_media->Seek(TSeekOrigin::soBeginning, at);
    if (m_media->Read(m_page.data(), n) != n)
      throw ESFSError("TMediaJournal.Protect - cannot read page " + std::to_string(page) + " of the media file.");
    Append(kRecordPage, page, m_page.data(), static_cast<uint32_t>(n));
    m_saved.insert(page);
  }
}

void TMediaJournal::Sync() {
  if (!m_unsynced) return;
  WriteOut();
  m_file->Flush();
  m_unsynced = false;
}

void TMediaJournal::NoteNewPart(const std::string& path) {
  Append(kRecordNewPart, 0, reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint32_t>(path.size()));
  Sync();
}

void TMediaJournal::NoteReplacedPart(const std::string& path) {
  Append(kRecordReplacedPart, 0, reinterpret_cast<const uint8_t*>(path.data()), static_cast<uint32_t>(path.size()));
}

void TMediaJournal::Finish() {
  m_file->Close();
  m_file.reset();
  if (!m_env.DeleteFile(m_name)) throw ESFSError("TMediaJournal.Finish - cannot delete " + m_name);
  if (!m_env.SyncFolderOf(m_name)) throw ESFSError("TMediaJournal.Finish - cannot sync the folder of " + m_name);
}

namespace {

// A journal file as read: its header fields and every record up to the first
// damaged one.
struct TJournalFile {
  TJournalImage Image;
  bool Creation = false;
  std::array<uint8_t, kContainerHeaderSize> ContainerHeader{};
  std::string Identity;
  std::vector<std::string> ReplacedParts;
};

std::optional<TJournalFile> ParseJournal(TStorageEnv& env, const std::string& name) {
  if (!env.FileExists(name)) return std::nullopt;
  auto journal = env.NewFile(name, false, true);
  if (!journal->Open(false)) return std::nullopt;
  const int64_t size = journal->GetSize();
  if (size < static_cast<int64_t>(kJournalHeaderSize)) return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  journal->SetPosition(0);
  if (journal->Read(bytes.data(), size) != size) return std::nullopt;
  journal->Close();

  const uint8_t* h = bytes.data();
  if (std::memcmp(h, kJournalMagic, sizeof kJournalMagic) != 0 || le::Load32(h + kOffVersion) != kJournalVersion ||
      le::Load32(h + kOffHeaderCrc) != Crc32(h, kOffHeaderCrc))
    return std::nullopt;
  TJournalFile file;
  TJournalImage& image = file.Image;
  image.PageSize = le::LoadI32(h + kOffPageSize);
  image.Size = le::LoadI64(h + kOffSize);
  file.Creation = image.Size == kCreationSize;
  const uint32_t identityLength = le::Load32(h + kOffIdentityLength);
  if ((!file.Creation && (image.PageSize <= 0 || image.Size < 0)) || identityLength > kMaxIdentity) return std::nullopt;
  file.Identity.assign(reinterpret_cast<const char*>(h + kOffIdentity), identityLength);
  std::memcpy(file.ContainerHeader.data(), h + kOffContainerHeader, kContainerHeaderSize);

  const uint32_t seed = Crc32(h + kOffNonce, 16);
  size_t at = kJournalHeaderSize;
  while (at + kRecordHead + 4 <= bytes.size()) {
    const uint8_t* r = bytes.data() + at;
    const uint32_t kind = le::Load32(r);
    const uint32_t length = le::Load32(r + 4);
    if (length > bytes.size() - at - kRecordHead - 4) break;
    if (le::Load32(r + kRecordHead + length) != Crc32(r, kRecordHead + length, seed)) break;
    const int64_t value = le::LoadI64(r + 8);
    const std::string text(reinterpret_cast<const char*>(r + kRecordHead), length);
    if (kind == kRecordPage && !file.Creation) {
      // The first copy of a page is its old content.
      if (value >= 0 && length <= static_cast<uint32_t>(image.PageSize) && !image.Pages.count(value))
        image.Pages.emplace(value, std::vector<uint8_t>(r + kRecordHead, r + kRecordHead + length));
    } else if (kind == kRecordNewPart) {
      image.NewParts.push_back(text);
    } else if (kind == kRecordReplacedPart) {
      file.ReplacedParts.push_back(text);
    }
    at += kRecordHead + length + 4;
  }
  return file;
}

// Finishes what a creation journal describes: the new container had taken the
// media file's name (the replaced chain's parts go) or had not (its own go).
// True when the media file is the one from before the creation.
bool EndCreation(const TJournalFile& journal, const std::string& media, TStorageEnv& env) {
  bool renamed = false;
  if (!journal.Identity.empty()) {
    renamed = env.FileIdentity(media) == journal.Identity;
  } else if (HasKeyMaterial(journal.ContainerHeader.data()) && env.FileExists(media)) {
    TSFSHugeFile file(media, -1, false, false, true, &env);
    std::array<uint8_t, kContainerHeaderSize> current{};
    renamed = file.InternalOpen(media, false, true) &&
              file.Read(current.data(), current.size()) == static_cast<int64_t>(current.size()) &&
              SameContainerFields(journal.ContainerHeader.data(), current.data());
  }
  const std::vector<std::string> chain = TSFSHugeFile::ChainFiles(media, env);
  const std::vector<std::string>& unused = renamed ? journal.ReplacedParts : journal.Image.NewParts;
  for (const std::string& part : unused)
    // Outside the chain a part left behind is never read: removing it is tidying.
    if (std::find(chain.begin(), chain.end(), part) == chain.end()) (void)env.DeleteFile(part);
  return !renamed;
}

}  // namespace

std::optional<TJournalImage> ReadMediaJournal(TStorageEnv& env, const std::string& media, TSFSHugeFile& file) {
  std::optional<TJournalFile> journal = ParseJournal(env, MediaJournalName(media));
  if (!journal || journal->Creation) return std::nullopt;
  if (!MadeFor(journal->ContainerHeader.data(), journal->Identity, file, env.FileIdentity(media))) return std::nullopt;
  return std::move(journal->Image);
}

bool RollBackMediaJournal(const std::string& FileName, TStorageEnv& Env) {
  const std::string newName = MediaNewName(FileName);
  if (Env.FileExists(newName)) {
    TSFSHugeFile::DeleteChain(newName, Env);
    // A left-over new file is never read; failing to sync its removal loses nothing.
    (void)Env.SyncFolderOf(newName);
  }
  const std::string journal = MediaJournalName(FileName);
  if (!Env.FileExists(journal)) return false;
  // A journal that does not apply (any more) is removed where that is possible; one
  // that cannot be removed here (a read-only folder) is found just as inapplicable
  // by the next opener, so the media file opens either way.
  auto forget = [&](bool result) {
    (void)Env.SyncFolderOf(journal);
    (void)Env.DeleteFile(journal);
    (void)Env.SyncFolderOf(journal);
    return result;
  };
  const std::optional<TJournalFile> parsed = ParseJournal(Env, journal);
  if (parsed && parsed->Creation) return forget(EndCreation(*parsed, FileName, Env));
  if (!Env.FileExists(FileName)) return forget(false);
  TSFSHugeFile file(FileName, -1, false, false, false, &Env);
  if (!file.InternalOpen(FileName, false, true)) return false;  // not writable here, or damaged
  std::optional<TJournalImage> image = ReadMediaJournal(Env, FileName, file);
  if (!image) return forget(false);
  try {
    file.DeleteStalePartsFor(image->Size);
    file.SetSize(image->Size);
    for (const auto& [page, bytes] : image->Pages) {
      file.Seek(TSeekOrigin::soBeginning, page * image->PageSize);
      file.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    }
    file.EndChainAtLastPart();
    std::vector<std::string> chain;
    for (size_t i = 0; i < file.PartCount(); ++i) chain.push_back(file.PartFileName(i));
    for (const std::string& part : image->NewParts)
      // Outside the chain a part left behind is never read: removing it is tidying.
      if (std::find(chain.begin(), chain.end(), part) == chain.end()) (void)Env.DeleteFile(part);
    file.Flush();
    file.Close();
  } catch (const std::exception& e) {
    throw ESFSError("The media file " + FileName +
                    " could not be returned to its state before the last run: " + e.what());
  }
  if (!Env.SyncFolderOf(FileName) || !Env.DeleteFile(journal) || !Env.SyncFolderOf(journal))
    throw ESFSError("The media file " + FileName + " was returned to its state before the last run, but " + journal +
                    " could not be deleted.");
  return true;
}

}  // namespace qb
