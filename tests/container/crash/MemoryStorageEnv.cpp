/*
 * Simulates storage in memory, keeping a map from names to shared inodes that hold bytes. Each
 * open file keeps its own position and inode, so a rename or delete of its name leaves the file
 * working on the same bytes. An optional capacity makes writes come back short and SetSize throw,
 * and the peak of total use is tracked for tests to size a disk. While recording, every create,
 * write, resize, sync, delete, rename and folder sync is appended to a log that starts from a
 * snapshot of all files. Each call takes the env's mutex, and Room, UseLocked, NotePeak and Record
 * expect it to be held already.
 */
#include "MemoryStorageEnv.h"

#include <algorithm>
#include <cstring>

#include "container/SFSError.h"

namespace qb::test {

// Offset carries the write position for Write and the new size for Resize, so a 512-byte write at
// 4096 reads "write name @4096 +512".
std::string TStorageOp::Describe() const {
  switch (Kind) {
    case TStorageOpKind::Create: return "create " + Name;
    case TStorageOpKind::Write:
      return "write " + Name + " @" + std::to_string(Offset) + " +" + std::to_string(Bytes.size());
    case TStorageOpKind::Resize: return "resize " + Name + " to " + std::to_string(Offset);
    case TStorageOpKind::Sync: return "sync " + Name;
    case TStorageOpKind::Delete: return "delete " + Name;
    case TStorageOpKind::Rename: return "rename " + Name + " -> " + NewName;
    case TStorageOpKind::SyncFolder: return "sync folder " + Name;
  }
  return "?";
}

// Keeps what comes before the last '/', so "/a/b.x" gives "/a", while "b.x" and "/b.x" both give
// an empty string.
std::string FolderOf(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A file of a TMemoryStorageEnv: a position and the inode it was opened on.
class TMemoryEnvFile final : public TSFSAbstractFile {
 public:
  TMemoryEnvFile(TMemoryStorageEnv& env, std::string name, bool exclusive, bool readOnly)
      : TSFSAbstractFile(std::move(name), exclusive, readOnly), m_env(env) {}

  // Any earlier inode is dropped first. Without Create the name must exist. Create on an existing
  // name reuses that inode and truncates it, logging a Resize only when it held bytes. Otherwise a
  // new inode with the next id is created and logged. Create through a read-only file is refused
  // and listed as misuse, even when the name exists.
  bool Open(bool Create) override {
    std::lock_guard lock(m_env.m_mutex);
    m_inode.reset();
    m_position = 0;
    auto it = m_env.m_names.find(m_fileName);
    if (Create && m_readOnly) {
      m_env.m_misuse.push_back("create through a read-only file: " + m_fileName);
      m_lastErrorText = "read-only";
      return false;
    }
    if (!Create) {
      if (it == m_env.m_names.end()) {
        m_lastErrorText = "No such file or directory";
        return false;
      }
      m_inode = it->second;
      return true;
    }
    if (it != m_env.m_names.end()) {
      m_inode = it->second;
      if (!m_inode->Bytes.empty()) {
        m_inode->Bytes.clear();
        m_env.Record({TStorageOpKind::Resize, m_fileName, {}, m_inode->Id, 0, {}});
      }
      return true;
    }
    m_inode = std::make_shared<TMemoryStorageEnv::TInode>();
    m_inode->Id = m_env.m_nextInode++;
    m_env.m_names[m_fileName] = m_inode;
    m_env.Record({TStorageOpKind::Create, m_fileName, {}, m_inode->Id, 0, {}});
    return true;
  }

  // Only this file's reference goes; the inode lives on while a name or another open file still
  // holds it.
  void Close() override {
    std::lock_guard lock(m_env.m_mutex);
    m_inode.reset();
    m_position = 0;
  }

  // Every write already lands in the inode, so Flush only logs a Sync for crash replay.
  void Flush() override {
    std::lock_guard lock(m_env.m_mutex);
    if (m_inode) m_env.Record({TStorageOpKind::Sync, m_fileName, {}, m_inode->Id, 0, {}});
  }

  bool IsOpen() const override { return m_inode != nullptr; }

  // Position is private to this file, so it needs no lock; negative values become 0.
  void SetPosition(int64_t Value) override { m_position = std::max<int64_t>(Value, 0); }
  int64_t GetPosition() override { return m_position; }

  int64_t GetSize() override {
    std::lock_guard lock(m_env.m_mutex);
    return m_inode ? static_cast<int64_t>(m_inode->Bytes.size()) : 0;
  }

  // soEnd takes the size under the lock through GetSize, and any result before the start is
  // clamped to 0.
  int64_t Seek(TSeekOrigin Origin, int64_t Offset) override {
    switch (Origin) {
      case TSeekOrigin::soBeginning: m_position = Offset; break;
      case TSeekOrigin::soCurrent: m_position += Offset; break;
      case TSeekOrigin::soEnd: m_position = GetSize() + Offset; break;
    }
    m_position = std::max<int64_t>(m_position, 0);
    return m_position;
  }

  // Growth beyond Room throws: with capacity 1000 and use 900, a file may grow by at most 100.
  // Shrinking always passes because its growth is negative. The position moves to the new end.
  void SetSize(int64_t NewSize) override {
    std::lock_guard lock(m_env.m_mutex);
    if (!m_inode) throw ESFSError("TMemoryEnvFile.SetSize - file is not open.");
    if (NewSize < 0) throw ESFSError("TMemoryEnvFile.SetSize - negative size.");
    if (!AllowWrite()) throw ESFSError("TMemoryEnvFile.SetSize - file is read-only.");
    if (NewSize - static_cast<int64_t>(m_inode->Bytes.size()) > m_env.Room())
      throw ESFSError("TMemoryEnvFile.SetSize - No space left on device");
    ResizeTo(NewSize);
    m_position = NewSize;
  }

  // Reads at or past the end return 0 and leave the position unchanged.
  int64_t Read(void* Buffer, int64_t Count) override {
    std::lock_guard lock(m_env.m_mutex);
    if (!m_inode || Count <= 0) return 0;
    const int64_t size = static_cast<int64_t>(m_inode->Bytes.size());
    if (m_position >= size) return 0;
    const int64_t n = std::min(Count, size - m_position);
    std::memcpy(Buffer, m_inode->Bytes.data() + m_position, static_cast<size_t>(n));
    m_position += n;
    return n;
  }

  int64_t Write(const void* Buffer, int64_t Count) override {
    std::lock_guard lock(m_env.m_mutex);
    if (!m_inode || Count < 0 || !AllowWrite()) return 0;
    // A zero-byte write truncates the file at the position when that lies inside it, and logs a
    // Resize.
    if (Count == 0) {
      if (m_position < static_cast<int64_t>(m_inode->Bytes.size())) ResizeTo(m_position);
      return 0;
    }
    const auto* in = static_cast<const uint8_t*>(Buffer);
    // Only bytes past the current end cost space; a position beyond the end also counts the gap
    // before it.
    const int64_t growth = m_position + Count - static_cast<int64_t>(m_inode->Bytes.size());
    if (growth > m_env.Room()) {
      // A full disk: what fits is stored, and the write comes back short.
      m_lastErrorText = "No space left on device";
      // Only what fits is stored. For a file of 100 bytes, position 100, Count 50 and Room 20,
      // growth is 50 and Count drops to 20, so 20 is returned with the error text set.
      Count -= growth - m_env.Room();
      if (Count <= 0) return 0;
    }
    const size_t end = static_cast<size_t>(m_position + Count);
    // Any gap between the old end and the position is filled with zeros by the resize.
    if (end > m_inode->Bytes.size()) m_inode->Bytes.resize(end);
    std::memcpy(m_inode->Bytes.data() + m_position, in, static_cast<size_t>(Count));
    // The log gets a copy of the bytes and the position from before it advances.
    m_env.Record({TStorageOpKind::Write, m_fileName, {}, m_inode->Id, m_position, TFileBytes(in, in + Count)});
    m_env.NotePeak();
    m_position += Count;
    return Count;
  }

 private:
  // REQUIRES: the env's mutex held.
  bool AllowWrite() {
    if (!m_readOnly) return true;
    // Each refused write or resize adds a misuse entry, so tests can spot writes through read-only
    // files.
    m_env.m_misuse.push_back("write through a read-only file: " + m_fileName);
    m_lastErrorText = "read-only";
    return false;
  }
  // REQUIRES: the env's mutex held, m_inode set.
  void ResizeTo(int64_t size) {
    m_inode->Bytes.resize(static_cast<size_t>(size));
    m_env.NotePeak();
    m_env.Record({TStorageOpKind::Resize, m_fileName, {}, m_inode->Id, size, {}});
  }

  TMemoryStorageEnv& m_env;
  // Shared with the env's name map, so the inode outlives a delete or rename of its name while
  // this file is open.
  std::shared_ptr<TMemoryStorageEnv::TInode> m_inode;
  int64_t m_position = 0;
};

// Ids are kept from the image, and new ids start past the largest, so inodes 3 and 7 make the next
// one 8 and a created file never reuses an id.
TMemoryStorageEnv::TMemoryStorageEnv(const TDiskImage& files) {
  for (const auto& [name, file] : files) {
    auto inode = std::make_shared<TInode>();
    inode->Id = file.Inode;
    inode->Bytes = file.Bytes;
    m_names[name] = std::move(inode);
    m_nextInode = std::max(m_nextInode, file.Inode + 1);
  }
}

// The file keeps a reference to this env, which must outlive it.
std::unique_ptr<TSFSAbstractFile> TMemoryStorageEnv::NewFile(const std::string& name, bool exclusive, bool readOnly) {
  return std::make_unique<TMemoryEnvFile>(*this, name, exclusive, readOnly);
}

bool TMemoryStorageEnv::FileExists(const std::string& name) {
  std::lock_guard lock(m_mutex);
  return m_names.count(name) != 0;
}

// Returns true even for an absent name, and only an actual removal is logged. An open file keeps
// its inode.
bool TMemoryStorageEnv::DeleteFile(const std::string& name) {
  std::lock_guard lock(m_mutex);
  if (m_names.erase(name) != 0) Record({TStorageOpKind::Delete, name, {}, 0, 0, {}});
  return true;
}

// An absent source fails, and renaming to the same name succeeds without a log entry. An existing
// target name is replaced, and its old inode leaves the map.
bool TMemoryStorageEnv::RenameFile(const std::string& from, const std::string& to) {
  std::lock_guard lock(m_mutex);
  auto it = m_names.find(from);
  if (it == m_names.end()) return false;
  if (from == to) return true;
  std::shared_ptr<TInode> inode = it->second;
  m_names.erase(it);
  m_names[to] = std::move(inode);
  Record({TStorageOpKind::Rename, from, to, 0, 0, {}});
  return true;
}

// Nothing to persist in memory, so this only logs the folder sync.
bool TMemoryStorageEnv::SyncFolderOf(const std::string& name) {
  std::lock_guard lock(m_mutex);
  Record({TStorageOpKind::SyncFolder, FolderOf(name), {}, 0, 0, {}});
  return true;
}

// Empty for an absent name. A rename keeps the identity, while deleting and re-creating the name
// gives a new one.
std::string TMemoryStorageEnv::FileIdentity(const std::string& name) {
  std::lock_guard lock(m_mutex);
  auto it = m_names.find(name);
  return it == m_names.end() ? std::string() : "inode " + std::to_string(it->second->Id);
}

// Clears earlier ops and snapshots every file's id and bytes, so the log can be replayed from this
// point.
void TMemoryStorageEnv::StartRecording() {
  std::lock_guard lock(m_mutex);
  m_recordingLog = {};
  for (const auto& [name, inode] : m_names) m_recordingLog.Initial[name] = {inode->Id, inode->Bytes};
  m_recording = true;
}

// Moves the log out; the next StartRecording resets it.
TStorageRecording TMemoryStorageEnv::StopRecording() {
  std::lock_guard lock(m_mutex);
  m_recording = false;
  return std::move(m_recordingLog);
}

// The bytes are copied, so the image does not change with later writes.
TDiskImage TMemoryStorageEnv::Files() const {
  std::lock_guard lock(m_mutex);
  TDiskImage out;
  for (const auto& [name, inode] : m_names) out[name] = {inode->Id, inode->Bytes};
  return out;
}

std::vector<std::string> TMemoryStorageEnv::Misuse() const {
  std::lock_guard lock(m_mutex);
  return m_misuse;
}

void TMemoryStorageEnv::SetCapacity(std::optional<int64_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_capacity = bytes;
}

// Returns the highest use since the last call, counting the current use, then resets the peak to
// the current use. With use 500 and peak 900 it returns 900 and starts the next interval at 500.
int64_t TMemoryStorageEnv::TakePeakUse() {
  std::lock_guard lock(m_mutex);
  const int64_t peak = std::max(m_peak, UseLocked());
  m_peak = UseLocked();
  return peak;
}

int64_t TMemoryStorageEnv::Use() const {
  std::lock_guard lock(m_mutex);
  return UseLocked();
}

// Counts only named inodes, so a deleted file still held open no longer uses space.
int64_t TMemoryStorageEnv::UseLocked() const {
  int64_t use = 0;
  for (const auto& [name, inode] : m_names) use += static_cast<int64_t>(inode->Bytes.size());
  return use;
}

int64_t TMemoryStorageEnv::Room() const {
  // Never negative and unlimited without a capacity, so capacity 1000 with use 1200 gives 0.
  return m_capacity ? std::max<int64_t>(0, *m_capacity - UseLocked()) : INT64_MAX;
}

// Called after each growth; shrinking and deleting never lower the peak.
void TMemoryStorageEnv::NotePeak() { m_peak = std::max(m_peak, UseLocked()); }

void TMemoryStorageEnv::Record(TStorageOp op) {
  // Ops outside a recording are dropped.
  if (m_recording) m_recordingLog.Ops.push_back(std::move(op));
}

}  // namespace qb::test
