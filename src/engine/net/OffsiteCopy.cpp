/*
 * Keeps a copy of a media file in a remote store as pieces of a fixed size, each stored under its
 * own SHA-256 hash, plus a manifest that lists the hashes in order and ends with a check line.
 * SendOffsiteCopy hashes every piece and uploads only the pieces the store lacks. It then writes
 * the manifest, reads it back and removes pieces that are no longer used. A local state file and
 * its ".sent" journal let a later run skip an unchanged file or resume a stopped upload.
 * FetchOffsiteCopy rebuilds the file in "<target>.part", keeping pieces that already verify, then
 * renames it over the target.
 */
#include "engine/net/OffsiteCopy.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cryptopp/sha.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "platform/FileDescriptor.h"
#include "platform/Platform.h"

namespace qb {

namespace {

namespace fs = std::filesystem;

// These lines open every manifest and state file. Parse and ReadSendState reject text whose first
// line differs.
constexpr std::string_view kManifestMagic = "quillbay offsite copy 1";
constexpr std::string_view kStateMagic = "quillbay offsite state 1";

std::string HexSha256(std::string_view bytes) {
  CryptoPP::SHA256 hash;
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.CalculateDigest(digest, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof digest);
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Accepts exactly the form HexSha256 produces: 64 lowercase hex digits. Upper case or torn lines
// are refused.
bool IsHexHash(std::string_view text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string ChunkObject(const std::string& folder, const std::string& hash) { return folder + "/chunks/" + hash; }
std::string ManifestObject(const std::string& folder) { return folder + "/manifest"; }

// Cancel may be null, which means the operation cannot be cancelled.
bool Cancelled(const TRemoteIo& io) { return io.Cancel != nullptr && io.Cancel->load(); }

// What the state file remembers between runs.
struct TSendState {
  std::string ManifestCheck;      // SHA-256 of the manifest text last sent
  std::string MediaStamp;         // size, change time and file number of the media file then
  std::set<std::string> Sent;     // pieces sent since that manifest (the ".sent" journal)
  std::set<std::string> Pending;  // pieces to remove that could not be removed yet
};

// The stamp changes when the file is resized, modified or replaced by another file with a new
// inode. It is empty when stat fails.
std::string MediaStampOf(const fs::path& media) {
  struct stat st {};
  if (::stat(media.c_str(), &st) != 0) return {};
  return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + " " + std::to_string(st.st_ino);
}

fs::path JournalOf(const fs::path& stateFile) { return fs::path(stateFile.string() + ".sent"); }

// Unknown keys are ignored. With a missing or foreign state file, the manifest check, stamp and
// pending set stay empty, but the journal is still read.
TSendState ReadSendState(const fs::path& stateFile) {
  TSendState state;
  std::ifstream in(stateFile);
  std::string line;
  if (in && std::getline(in, line) && line == kStateMagic) {
    while (std::getline(in, line)) {
      const size_t space = line.find(' ');
      const std::string key = line.substr(0, space), value = space == std::string::npos ? "" : line.substr(space + 1);
      if (key == "manifest") state.ManifestCheck = value;
      if (key == "media") state.MediaStamp = value;
      if (key == "remove" && IsHexHash(value)) state.Pending.insert(value);
    }
  }
  // Lines of the journal are whole hashes, or the torn end of the last one.
  std::ifstream journal(JournalOf(stateFile));
  while (std::getline(journal, line)) {
    if (IsHexHash(line)) state.Sent.insert(line);
  }
  return state;
}

// The pieces sent are not written here: the new manifest now accounts for them, so the journal is
// deleted only after the state has been written.
void WriteSendState(const fs::path& stateFile, const TSendState& state) {
  std::string text(kStateMagic);
  text += "\nmanifest " + state.ManifestCheck + "\nmedia " + state.MediaStamp + "\n";
  for (const std::string& hash : state.Pending) text += "remove " + hash + "\n";
  std::error_code ec;
  fs::create_directories(stateFile.parent_path(), ec);
  platform::WriteFileAtomically(stateFile, text, true);
  fs::remove(JournalOf(stateFile), ec);
}

// Appends the hashes of pieces as they arrive, so that a stopped run's pieces are
// not sent again. Losing the last lines only costs sending those again.
class TSentJournal {
 public:
  // If creating or opening the journal fails, the descriptor stays invalid and Add quietly does
  // nothing.
  explicit TSentJournal(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // O_APPEND keeps each hash line at the end, even though the journal outlives a stopped run.
    m_file = platform::TFileDescriptor::Open(file.string(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  void Add(const std::string& hash) {
    if (!m_file.Valid()) return;
    const std::string line = hash + "\n";
    (void)m_file.Write(line.data(), line.size());  // a lost line costs a piece sent again
  }

 private:
  platform::TFileDescriptor m_file;
};

// Carries the bytes counted so far, so that a failed run still reports its traffic.
TOffsiteResult Failure(std::string why, const TRemoteIo& io) {
  TOffsiteResult result;
  result.Reason = std::move(why);
  result.BytesSent = io.BytesSent;
  result.BytesReceived = io.BytesReceived;
  return result;
}

// Reads and parses the store's manifest of `folder`. `present` is false when the
// store holds none (then the result is Ok).
TransferResult GetManifest(TRemoteStore& store, const std::string& folder, const std::string& mediaName,
                           TOffsiteManifest& manifest, bool& present, std::string& text) {
  // A store answer of "missing" turns into success with `present` false. Any other failure of Get
  // is passed on unchanged.
  bool missing = false;
  present = false;
  TransferResult got = store.Get(ManifestObject(folder), text, &missing);
  if (!got) return missing ? TransferResult{true, {}} : got;
  std::string error;
  if (!TOffsiteManifest::Parse(text, manifest, error))
    return {false, "the manifest " + ManifestObject(folder) + " is damaged (" + error + ")"};
  // A folder whose manifest names another media file is refused, because its pieces must not be
  // mixed with or removed for this file.
  if (manifest.Name != mediaName)
    return {false, "the folder " + folder + " holds the copy of another media file, \"" + manifest.Name + "\""};
  present = true;
  return {true, {}};
}

}  // namespace

std::string TOffsiteManifest::Text() const {
  std::string body;
  // Each hash line takes 65 bytes: 64 hex digits and a newline.
  body.reserve(Chunks.size() * 65 + 200);
  body += kManifestMagic;
  body += "\nname " + Name + "\nsize " + std::to_string(Size) + "\nchunk " + std::to_string(ChunkSize) + "\n";
  for (const std::string& hash : Chunks) body += hash + "\n";
  // The last line checks all before it: a manifest cut short or changed is refused.
  return body + "check " + HexSha256(body) + "\n";
}

bool TOffsiteManifest::Parse(const std::string& text, TOffsiteManifest& out, std::string& error) {
  out = TOffsiteManifest{};
  const size_t checkAt = text.rfind("check ");
  // The check line must start a line and the text must end in a newline. The hash sits between
  // "check " (6 characters) and that final newline, hence size - checkAt - 7.
  if (checkAt == std::string::npos || (checkAt > 0 && text[checkAt - 1] != '\n') || !text.ends_with("\n") ||
      text.substr(checkAt + 6, text.size() - checkAt - 7) != HexSha256(std::string_view(text).substr(0, checkAt))) {
    error = "its check line is missing or does not match";
    return false;
  }
  std::istringstream in(text.substr(0, checkAt));
  std::string line;
  if (!std::getline(in, line) || line != kManifestMagic) {
    error = "it is not a manifest of this program's version";
    return false;
  }
  // Fields must appear in this fixed order: name, size, chunk. Each one must start with its key
  // followed by a space.
  auto field = [&](const char* key, std::string& value) {
    if (!std::getline(in, line) || !line.starts_with(std::string(key) + " ")) return false;
    value = line.substr(std::strlen(key) + 1);
    return true;
  };
  std::string size, chunk;
  if (!field("name", out.Name) || !field("size", size) || !field("chunk", chunk)) {
    error = "a field is missing";
    return false;
  }
  try {
    out.Size = std::stoull(size);
    out.ChunkSize = std::stoull(chunk);
  } catch (const std::exception&) {
    error = "its size fields are not numbers";
    return false;
  }
  while (std::getline(in, line)) {
    if (!IsHexHash(line)) {
      error = "a piece's hash is malformed";
      return false;
    }
    out.Chunks.push_back(line);
  }
  // The number of pieces must equal ceil(Size / ChunkSize). Worked example: Size 10 with ChunkSize
  // 4 needs 3 hashes, and Size 0 needs none.
  if (out.ChunkSize == 0 || out.Chunks.size() != (out.Size + out.ChunkSize - 1) / out.ChunkSize) {
    error = "its pieces do not add up to its size";
    return false;
  }
  return true;
}

std::string OffsiteFolderName(const std::string& mediaName) {
  std::string out = mediaName;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Worked example: "my photos.qbm" becomes "my_photos.qbm.offsite". A leading "_" is added
    // below so that ".x" or an empty name never gives a hidden or empty folder.
    if (!std::isalnum(u) && c != '.' && c != '_' && c != '-') c = '_';
  }
  if (out.empty() || out.front() == '.') out.insert(out.begin(), '_');
  return out + ".offsite";
}

TOffsiteResult SendOffsiteCopy(TRemoteStore& store, TRemoteIo& io, const fs::path& mediaFile, const fs::path& stateFile,
                               const TOffsiteProgress& progress) {
  const std::string mediaName = mediaFile.filename().string();
  const std::string folder = OffsiteFolderName(mediaName);
  if (TransferResult checked = store.Check(); !checked) return Failure(checked.Reason, io);

  TOffsiteManifest remote;
  bool present = false;
  std::string remoteText;
  if (TransferResult got = GetManifest(store, folder, mediaName, remote, present, remoteText); !got)
    return Failure(got.Reason, io);

  TSendState state = ReadSendState(stateFile);
  const std::string stamp = MediaStampOf(mediaFile);
  if (stamp.empty()) return Failure("cannot read \"" + mediaFile.string() + "\" (" + std::strerror(errno) + ")", io);
  TOffsiteResult result;
  // If the store's manifest is the very text this client last sent and the media file's stamp is
  // unchanged, nothing needs to be read or sent.
  if (present && state.ManifestCheck == HexSha256(remoteText) && state.MediaStamp == stamp) {
    result.Ok = result.UpToDate = true;
    result.Size = remote.Size;
    result.Chunks = remote.Chunks.size();
    return result;
  }

  platform::TFileDescriptor file = platform::TFileDescriptor::Open(mediaFile.string(), O_RDONLY | O_CLOEXEC);
  if (!file.Valid()) return Failure("cannot read \"" + mediaFile.string() + "\" (" + std::strerror(errno) + ")", io);
  struct stat st {};
  if (::fstat(file.Get(), &st) != 0) return Failure("cannot read \"" + mediaFile.string() + "\"", io);
  // The size comes from the open descriptor, so the file that is read is also the one that is
  // measured.
  const auto size = static_cast<uint64_t>(st.st_size);

  // Every piece's hash, then the pieces the store lacks.
  TOffsiteManifest local;
  local.Name = mediaName;
  local.Size = size;
  std::string buffer(kOffsiteChunkSize, '\0');
  auto readPiece = [&](size_t index, std::string& bytes) {
    const uint64_t offset = index * kOffsiteChunkSize;
    // The last piece is shorter: the rest of the file after its offset. readPiece resizes `bytes`
    // to match.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(kOffsiteChunkSize, size - offset));
    bytes.resize(length);
    return file.ReadAt(bytes.data(), length, static_cast<int64_t>(offset)) == static_cast<int64_t>(length);
  };
  // Rounds up, so a file of size 0 has no pieces and gets a manifest with no hashes.
  const size_t count = static_cast<size_t>((size + kOffsiteChunkSize - 1) / kOffsiteChunkSize);
  local.Chunks.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (Cancelled(io)) return Failure("aborted", io);
    if (!readPiece(i, buffer)) return Failure("cannot read \"" + mediaFile.string() + "\"", io);
    local.Chunks.push_back(HexSha256(buffer));
    // Hashing comes first: the bar runs over the file once, then over what is sent.
    if (progress && i % 16 == 0) progress(i * kOffsiteChunkSize, size);
  }
  std::unordered_set<std::string> held(remote.Chunks.begin(), remote.Chunks.end());
  // Pieces a stopped run sent count, unless the manifest sent before them has gone
  // (someone emptied the folder: they may have gone with it).
  if (present || state.ManifestCheck.empty()) held.insert(state.Sent.begin(), state.Sent.end());
  std::vector<size_t> toSend;
  uint64_t bytesToSend = 0;
  for (size_t i = 0; i < count; ++i) {
    // insert fails for a hash already held, so identical pieces within the file are uploaded once
    // and counted once in bytesToSend.
    if (held.insert(local.Chunks[i]).second) {
      toSend.push_back(i);
      bytesToSend += std::min<uint64_t>(kOffsiteChunkSize, size - i * kOffsiteChunkSize);
    }
  }

  TSentJournal journal(JournalOf(stateFile));
  uint64_t sent = 0;
  for (size_t i : toSend) {
    // Each piece is read and hashed again just before it is uploaded, so a file changed after
    // hashing is never stored under a stale hash.
    if (!readPiece(i, buffer) || HexSha256(buffer) != local.Chunks[i])
      return Failure("\"" + mediaFile.string() + "\" changed while it was being sent", io);
    if (TransferResult put = store.Put(ChunkObject(folder, local.Chunks[i]), buffer, false); !put)
      return Failure(put.Reason, io);
    // The journal line is written only after Put succeeded, so a stopped run never counts a piece
    // that did not arrive.
    journal.Add(local.Chunks[i]);
    sent += buffer.size();
    ++result.ChunksMoved;
    if (progress) progress(sent, bytesToSend);
  }
  // The stamp is compared again, to catch a change in a piece that was hashed but not re-read
  // because the store already held it.
  if (MediaStampOf(mediaFile) != stamp)
    return Failure("\"" + mediaFile.string() + "\" changed while it was being sent", io);

  // The new manifest takes over; then read it back, so that a store that only
  // seemed to take it is caught now rather than at a restore.
  const std::string text = local.Text();
  if (TransferResult put = store.Put(ManifestObject(folder), text, true); !put) return Failure(put.Reason, io);
  std::string back;
  if (TransferResult got = store.Get(ManifestObject(folder), back); !got) return Failure(got.Reason, io);
  if (back != text) return Failure("the manifest read back from the store differs from the one sent", io);

  // Pieces nothing uses any more: the old manifest's, those of stopped runs.
  const std::unordered_set<std::string> used(local.Chunks.begin(), local.Chunks.end());
  // Removal candidates are: pieces left pending from before, those of the old manifest and those
  // of stopped runs. Any candidate the new manifest uses is skipped below.
  std::set<std::string> unused = state.Pending;
  for (const std::string& hash : remote.Chunks) unused.insert(hash);
  for (const std::string& hash : state.Sent) unused.insert(hash);
  TSendState next;
  next.ManifestCheck = HexSha256(text);
  next.MediaStamp = stamp;
  for (const std::string& hash : unused) {
    if (used.count(hash) != 0) continue;
    // A piece left behind costs only space: it is tried again next time.
    if (Cancelled(io) || !store.Remove(ChunkObject(folder, hash))) next.Pending.insert(hash);
  }
  try {
    WriteSendState(stateFile, next);
  } catch (const std::exception&) {
    // Without the state the next run compares hashes with the manifest: slower, not wrong.
  }
  result.Ok = true;
  result.Size = size;
  result.Chunks = count;
  // The copy counts as up to date only if nothing was uploaded and the manifest already in the
  // store was identical to the new one.
  result.UpToDate = toSend.empty() && present && remoteText == text;
  result.BytesSent = io.BytesSent;
  result.BytesReceived = io.BytesReceived;
  return result;
}

TOffsiteResult FetchOffsiteCopy(TRemoteStore& store, TRemoteIo& io, const std::string& mediaName,
                                const fs::path& target, bool replace, const TOffsiteProgress& progress) {
  const std::string folder = OffsiteFolderName(mediaName);
  std::error_code ec;
  // An existing target is replaced only when `replace` is set.
  if (!replace && fs::exists(target, ec))
    return Failure("\"" + target.string() + "\" already exists; it is replaced only when asked to", io);
  if (TransferResult checked = store.Check(); !checked) return Failure(checked.Reason, io);
  TOffsiteManifest manifest;
  bool present = false;
  std::string text;
  if (TransferResult got = GetManifest(store, folder, mediaName, manifest, present, text); !got)
    return Failure(got.Reason, io);
  if (!present) return Failure("the store holds no copy of \"" + mediaName + "\" (no " + folder + "/manifest)", io);

  const fs::path part = target.string() + ".part";
  // The part file is opened without truncation, so the data of an earlier stopped fetch is still
  // there to check.
  platform::TFileDescriptor file = platform::TFileDescriptor::Open(part.string(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (!file.Valid()) return Failure("cannot write \"" + part.string() + "\" (" + std::strerror(errno) + ")", io);
  struct stat st {};
  // If fstat fails, `had` is 0 and no earlier piece is kept.
  const uint64_t had = ::fstat(file.Get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;

  // Pieces a stopped fetch left in the part file are kept when they check out.
  const size_t count = manifest.Chunks.size();
  auto length = [&](size_t i) {
    return static_cast<size_t>(std::min<uint64_t>(manifest.ChunkSize, manifest.Size - i * manifest.ChunkSize));
  };
  std::map<std::string, std::vector<size_t>> wanted;  // hash -> the places it goes
  std::string buffer;
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t offset = i * manifest.ChunkSize;
    buffer.resize(length(i));
    // A piece is kept only if it lies wholly inside the old part file, can be read completely and
    // hashes to the manifest's value.
    const bool kept = offset + buffer.size() <= had &&
                      file.ReadAt(buffer.data(), buffer.size(), static_cast<int64_t>(offset)) ==
                          static_cast<int64_t>(buffer.size()) &&
                      HexSha256(buffer) == manifest.Chunks[i];
    if (!kept) {
      auto& places = wanted[manifest.Chunks[i]];
      // `total` counts each distinct hash once, because each one is fetched once and then written
      // to every offset in its list.
      if (places.empty()) total += buffer.size();
      places.push_back(i);
    }
  }
  TOffsiteResult result;
  uint64_t done = 0;
  for (const auto& [hash, places] : wanted) {
    if (TransferResult got = store.Get(ChunkObject(folder, hash), buffer); !got) return Failure(got.Reason, io);
    // The length is checked as well as the hash. The manifest's Size decides how long a piece must
    // be, and only the last piece may be shorter.
    if (buffer.size() != length(places.front()) || HexSha256(buffer) != hash)
      return Failure("the piece " + ChunkObject(folder, hash) + " in the store is damaged", io);
    for (size_t i : places) {
      if (file.WriteAt(buffer.data(), buffer.size(), static_cast<int64_t>(i * manifest.ChunkSize)) !=
          static_cast<int64_t>(buffer.size()))
        return Failure("cannot write \"" + part.string() + "\" (" + std::strerror(errno) + ")", io);
    }
    done += buffer.size();
    ++result.ChunksMoved;
    if (progress) progress(done, total);
  }
  // Truncation drops any bytes past Size left by a longer earlier part file. Sync and Close must
  // succeed before the rename makes the file visible as the target.
  if (!file.Truncate(static_cast<int64_t>(manifest.Size)) || !file.Sync() || !file.Close())
    return Failure("cannot write \"" + part.string() + "\" (" + std::strerror(errno) + ")", io);
  fs::rename(part, target, ec);
  if (ec)
    return Failure("cannot rename \"" + part.string() + "\" to \"" + target.string() + "\" (" + ec.message() + ")", io);
  result.Ok = true;
  result.Size = manifest.Size;
  result.Chunks = count;
  // Up to date here means the part file already held every piece, so nothing was fetched.
  result.UpToDate = wanted.empty();
  result.BytesSent = io.BytesSent;
  result.BytesReceived = io.BytesReceived;
  return result;
}

}  // namespace qb
