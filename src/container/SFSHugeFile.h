#pragma once

// One logical byte stream spread over a chain of part files, each at most
// PartSize bytes and each starting with a 280-byte part header naming the next
// part (docs/media-format.md, "Part files"). The first part file may carry foreign
// bytes in front of its header (the prefix), found by a signature search.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/SFSAbstractFile.h"

namespace qb {

class TStorageEnv;

// Thread-safety: none; one thread uses a huge file at a time.
class TSFSHugeFile {
 public:
  // Only configures. `PartSize` -1 picks the automatic part size for the folder of
  // `FileName`. Throws ESFSError "File part size is too small. Minimal part size is
  // 380" when PartSize - 280 < 100. Part files are made through `Env` (null: the
  // disk), which must outlive the object.
  TSFSHugeFile(std::string FileName, int64_t PartSize, bool InMemory, bool Exclusive, bool ReadOnly,
               TStorageEnv* Env = nullptr);
  // Leaves memory mode without writing anything back, then closes: changes made in
  // memory and not switched back to disk are lost.
  ~TSFSHugeFile();
  TSFSHugeFile(const TSFSHugeFile&) = delete;
  TSFSHugeFile& operator=(const TSFSHugeFile&) = delete;

  // Create: deletes the chain of that name and starts a new one (one part, empty).
  // Open: follows the chain from `FileName`; true when every part opened, or, with
  // Force, when at least the first one did (tolerant open of a broken chain;
  // MissingPart names the part the chain stopped at when it could not be opened).
  // Throws "TSFSHugeFile.InternalOpen - File is already open." or "... - File was
  // not closed.".
  [[nodiscard]] bool InternalOpen(const std::string& FileName, bool Create, bool Force);
  // On disk frees the parts; in memory keeps them for the next InternalOpen.
  void Close();
  // Pushes every part to stable storage.
  void Flush();
  // Starts writing the stream's bytes [Offset, Offset + Count) to stable storage
  // without waiting for it (TSFSAbstractFile::StartWriteBack).
  void StartWriteBack(int64_t Offset, int64_t Count);
  // Lets the system drop the cached bytes [Offset, Offset + Count) of the stream
  // (TSFSAbstractFile::DropCached).
  void DropCached(int64_t Offset, int64_t Count);

  // Reads up to Count bytes at Position; returns the bytes read.
  // Throws "TSFSHugeFile.Read - Stream read error." when Position > Size.
  int64_t Read(void* Buffer, int64_t Count);
  // Writes Count bytes at Position, adding parts as needed; returns the bytes
  // written (short when a part cannot be created or written). Writing beyond the
  // end first grows the stream to Position.
  int64_t Write(const void* Buffer, int64_t Count);
  // Throw "TSFSHugeFile.ReadBuffer - Stream read error." / "TSFSHugeFile.WriteBuffer
  // - Stream write error." on a short transfer.
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Throws "TSFSHugeFile.Seek - Offset < 0 from file beginning." for a negative
  // absolute offset and "TSFSHugeFile.Seek - Negative position." when a relative
  // move ends before the start.
  int64_t Seek(TSeekOrigin Origin, int64_t Offset);
  // Grows (filling parts to PartSize and adding parts; growing to exactly the end
  // of a part creates the next, empty one) or shrinks (deleting part files after
  // the one holding the new end). Position moves to NewSize. Throws ESFSError when
  // a part cannot be created or resized; the stream is then left at its real size.
  void SetSize(int64_t NewSize);
  // The stream size measured from the part files: sum of (part size - 280) - Prefix.
  int64_t GetSize() const;
  // Replaces each part by a full copy of the other kind: to memory loads the whole
  // chain, to disk writes every part file anew.
  void SetInMemory(bool Value);
  // Throws "TSFSHugeFile.DeleteLastPartFile - No parts to delete." with fewer than
  // two parts.
  void DeleteLastPartFile();

  // Renames the first part file to `NewName` (replacing a file of that name) and
  // goes on under that name; the other parts keep theirs (the chain names them).
  // False when the rename failed; nothing changed then.
  [[nodiscard]] bool RenameTo(const std::string& NewName);
  // Clears the next-part name of the last part when it names one (a chain cut
  // short by a crash while a part was being added).
  void EndChainAtLastPart();
  // Deletes the files that hold the names SetSize(Size) would give its new parts:
  // parts a cut of the chain deleted, whose deletion never reached the disk. For
  // a rollback that grows the chain back, so that its parts get their old names.
  void DeleteStalePartsFor(int64_t Size);
  // The part files of the chain that starts at `FileName`, first part first, as
  // far as it can be followed; empty when there is no such file.
  static std::vector<std::string> ChainFiles(const std::string& FileName, TStorageEnv& Env);
  // Deletes the chain that starts at `FileName` as far as it can be followed.
  static void DeleteChain(const std::string& FileName, TStorageEnv& Env);

  // New parts are named after `Base` (Base + "1", "2", ...; by default the file
  // name): a chain made under a temporary name gets the part names of the file it
  // will become.
  void SetPartNameBase(std::string Base) { m_partBase = std::move(Base); }
  // The permission bits part files made from now on get (kPrivateFileMode unless
  // set; see TSFSAbstractFile::SetCreateMode). Existing parts keep theirs.
  void SetCreateMode(uint32_t Mode) { m_createMode = Mode; }

  // Called with the path of a part file about to be made (never the first part).
  // It may throw ESFSError to refuse; the part is then not made.
  std::function<void(const std::string& path)> OnNewPart;

  const std::string& FileName() const { return m_fileName; }
  bool InMemory() const { return m_inMemory; }
  bool Opened() const { return m_opened; }
  bool ReadOnly() const { return m_readOnly; }
  int64_t Position() const { return m_position; }
  int64_t Size() const { return m_size; }
  int64_t PartSize() const { return m_partSize; }
  int64_t Prefix() const { return m_prefix; }
  size_t PartCount() const { return m_parts.size(); }
  const std::string& PartFileName(size_t i) const { return m_parts.at(i)->FileName(); }
  // After an open: the path of a part file the chain names that could not be
  // opened, with the system's reason; empty when the chain ended otherwise.
  const std::string& MissingPart() const { return m_missingPart; }
  const std::string& MissingPartError() const { return m_missingPartError; }

 private:
  struct Location {
    size_t part;         // index k of the part holding the byte
    int64_t fileOffset;  // offset of the byte in that part file
    int64_t available;   // bytes of the part's data area from there on
  };
  Location Locate(int64_t p) const;
  int64_t HeaderOffset(size_t part) const { return part == 0 ? m_prefix : 0; }
  std::unique_ptr<TSFSAbstractFile> MakePart(const std::string& name, bool inMemory) const;
  std::string PartPath(const std::string& nameInFolder) const;
  std::string NewPartName() const;
  [[nodiscard]] bool OpenParts();
  static int64_t FindStart(TSFSAbstractFile& part);
  static std::string PartPathBeside(const std::string& fileName, const std::string& nameInFolder);
  [[nodiscard]] bool AddPart();
  void WritePartHeader(size_t part, const std::string& nextName);
  void SetPartSize(int64_t PartSize);

  std::string m_fileName;
  bool m_exclusive;
  bool m_readOnly;
  bool m_inMemory;
  int64_t m_position = 0;
  int64_t m_size = 0;
  int64_t m_partSize = 0;
  int64_t m_partDataSize = 0;
  std::vector<std::unique_ptr<TSFSAbstractFile>> m_parts;
  bool m_opened = false;
  int64_t m_prefix = 0;
  TStorageEnv* m_env;
  std::string m_partBase;  // empty: m_fileName
  uint32_t m_createMode = kPrivateFileMode;
  std::string m_missingPart;
  std::string m_missingPartError;
};

}  // namespace qb
