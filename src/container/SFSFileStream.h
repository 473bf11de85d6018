#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "container/SFSAdvancedFileStream.h"
#include "container/SFSStream.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

class TSingleFileSystem;

// The stream callers use to read and write one file of a container. It refuses
// writes when opened without a write bit and forwards everything else to its
// TSFSAdvancedFileStream (see there for the block format and buffering).
// Thread-safety: none; one thread uses a container and its streams at a time.
class TSFSFileStream : public TSFSStream {
 public:
  // Mode 0xFFFF creates FileName (replacing an existing file that is not open)
  // at CompressionLevel (sfsNone: the container's default level) with Password
  // as the file's own password (empty: none) and the question/answer pair.
  // Other modes (fmOpenRead, fmOpenReadWrite) open an existing file with its own
  // password; the level comes from its stream header. Throws the messages of
  // TSFSAdvancedFileStream and TSFSUserFileStream ("... unable to open file ..."
  // for a missing file, a folder, or a wrong password that OnPassword did not
  // correct).
  // REQUIRES: FileSystem outlives the stream.
  TSFSFileStream(TSingleFileSystem* FileSystem, const std::string& FileName, uint32_t Mode, const std::string& Password,
                 const std::string& ControlQuestion = {}, const std::string& ControlAnswer = {},
                 TSFSCompressionLevel CompressionLevel = TSFSCompressionLevel::sfsNone);
  // Writes what is pending; failures are swallowed here: call Flush first.
  ~TSFSFileStream() override;
  TSFSFileStream(const TSFSFileStream&) = delete;
  TSFSFileStream& operator=(const TSFSFileStream&) = delete;

  int64_t GetSize() override;
  // Throws "TSFSFileStream.SetSize - file is in read only mode." when read-only.
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  // Throws "TSFSFileStream.Write - file is in read only mode." when read-only.
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  // Compresses and stores everything written so far; throws what storing throws.
  void Flush();
  // See TSFSAdvancedFileStream::BeginFlush and Prefetch.
  void BeginFlush() { m_inner->BeginFlush(); }
  // See TSFSAdvancedFileStream::WritePacked; throws like Write when read-only.
  [[nodiscard]] bool WritePacked(const std::shared_ptr<TPackedBlock>& Block, TSFSCompressionLevel Level);
  void Prefetch() { m_inner->Prefetch(); }

  bool ReadOnly() const { return m_readOnly; }
  uint32_t Mode() const { return m_mode; }
  const std::string& FileName() const { return m_fileName; }
  TSFSAdvancedFileStream& Inner() { return *m_inner; }

  // Copied into the inner stream before every read and write.
  TSFSAdvancedFileStream::TStreamProgressEvent OnStreamProgress;

 private:
  std::unique_ptr<TSFSAdvancedFileStream> m_inner;
  uint32_t m_mode;
  std::string m_fileName;
  std::string m_password;
  bool m_readOnly;
};

// The length of a stored file's content, as its stream header gives it (what a
// restore writes; the directory record holds the stored, packed size), or
// nullopt when the file has its own password or its stream does not open.
std::optional<int64_t> StoredFileLength(TSingleFileSystem* FileSystem, const std::string& FileName);

}  // namespace qb
