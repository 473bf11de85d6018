#pragma once

// Storage files under the multi-part container file: one byte stream each, on
// disk (TSFSDiskFile) or in memory (TSFSMemoryFile).

#include <cstdint>
#include <string>
#include <utility>

namespace qb {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

// Permission bits of a storage file the container makes: owner read and write
// only. Media files hold the user's data; the user may widen them afterwards.
inline constexpr uint32_t kPrivateFileMode = 0600;

// A random-access byte stream with a current position.
// Thread-safety: none; one thread uses a file at a time.
class TSFSAbstractFile {
 public:
  TSFSAbstractFile(std::string FileName, bool Exclusive, bool ReadOnly);
  virtual ~TSFSAbstractFile();
  TSFSAbstractFile(const TSFSAbstractFile&) = delete;
  TSFSAbstractFile& operator=(const TSFSAbstractFile&) = delete;

  virtual void SetExclusive(bool Value);
  virtual void SetPosition(int64_t Value);
  virtual int64_t GetPosition();
  virtual void SetReadOnly(bool Value);
  // Sets the end of the stream at `NewSize` and the position there.
  // Throws ESFSError with the system's reason on failure.
  virtual void SetSize(int64_t NewSize) = 0;
  virtual int64_t GetSize();

  // Closes the stream (flushing first); closing a closed stream does nothing.
  virtual void Close() = 0;
  // Pushes written bytes to stable storage where that means something.
  virtual void Flush() = 0;
  // Asks the system to start writing bytes [Offset, Offset + Count) to stable
  // storage now, without waiting, so that a later Flush has less left to do. A
  // hint: nothing where it means nothing.
  virtual void StartWriteBack(int64_t /*Offset*/, int64_t /*Count*/) {}
  // Tells the system that bytes [Offset, Offset + Count) will not be read again
  // soon, so their cached pages may go now. A hint, like StartWriteBack.
  virtual void DropCached(int64_t /*Offset*/, int64_t /*Count*/) {}
  // Opens the stream; with Create a new empty stream replaces an existing one,
  // else the stream must exist. False on failure (see LastErrorText()).
  [[nodiscard]] virtual bool Open(bool Create) = 0;
  // The permission bits (0777 range) Open(true) gives a file it makes, whatever
  // the process umask; a file that already exists keeps its own. Storage without
  // permissions ignores them.
  void SetCreateMode(uint32_t Mode) { m_createMode = Mode; }
  uint32_t CreateMode() const { return m_createMode; }
  // Reads up to Count bytes at the position and advances it; returns the bytes
  // read (fewer at the end of the stream or on an error).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(TSeekOrigin Origin, int64_t Offset) = 0;
  // Writes Count bytes at the position and advances it; returns the bytes written.
  // A Count of 0 cuts the stream at the position.
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  virtual bool IsOpen() const = 0;

  // Read/Write that throw "TSFSAbstractFile.ReadBuffer - Stream read error" or
  // "TSFSAbstractFile.WriteBuffer - Stream write error" on a short transfer.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position (Count 0: all of Source from its
  // start) to this stream's position; returns the bytes copied.
  int64_t CopyFrom(TSFSAbstractFile& Source, int64_t Count);
  // Closes and opens the existing stream again, keeping the position.
  void Reopen();

  const std::string& FileName() const { return m_fileName; }
  // The file was renamed on disk while open; it goes on under `name`.
  void Renamed(std::string name) { m_fileName = std::move(name); }
  bool Exclusive() const { return m_exclusive; }
  bool ReadOnly() const { return m_readOnly; }
  const std::string& LastErrorText() const { return m_lastErrorText; }

 protected:
  std::string m_fileName;
  bool m_exclusive;
  bool m_readOnly;
  std::string m_lastErrorText;
  uint32_t m_createMode = kPrivateFileMode;
};

}  // namespace qb
