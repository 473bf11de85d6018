#pragma once

// A container file's content as independently compressed blocks with a CRC each
// (docs/media-format.md, "File streams"). Level sfsNone stores the content as is.
//
// Performance shape. The block being written stays in memory and is compressed
// once, when it is full or when the stream is flushed, read, seeked before it,
// resized or destroyed; full blocks are compressed on the shared worker pool
// while the caller goes on writing, and written in order from the caller's
// thread. Reading keeps the last decompressed block and decompresses the next
// ones ahead on the pool. After Flush the stored bytes are those that writing
// each call through at once would have left (the content of every block, the
// block layout and the stream header).

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container/SFSStream.h"
#include "container/SFSUserFileStream.h"
#include "container/StreamFormat.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

class TBlockTask;
class TSingleFileSystem;
struct TPackedBlock;

// Thread-safety: none; one thread uses a stream (and its container) at a time.
class TSFSAdvancedFileStream : public TSFSStream {
 public:
  using TStreamProgressEvent = std::function<void(TSFSAdvancedFileStream* Sender, double Percent)>;

  struct TBlockEntry {
    TBlockHeader Header;
    int64_t Offset = 0;  // of the block header in the raw content
  };

  // Mode 0xFFFF creates the file at CompressionLevel (sfsNone: the container's
  // default; when that is sfsNone too the file is raw); other modes open it and
  // take the level from its stream header. Throws
  // "TSFSAdvancedFileStream.Create - SingleFileSystem = nil.", the open failures of
  // TSFSUserFileStream, "TSFSAdvancedFileStream.Create - error writing to data
  // stream. May be data stream in read only mode." and the LoadHeaders messages
  // ("TSFSAdvancedFileStream.LoadHeaders - invalid stream header." for a header
  // whose block size or extra size cannot be right).
  // A stream whose last block headers are cut off is repaired on opening: its
  // header is rewritten to count the complete blocks (in memory only when the
  // stream or the container is read-only).
  TSFSAdvancedFileStream(TSingleFileSystem* FileSystem, const std::string& FileName, uint32_t Mode,
                         const std::string& Password, const std::string& ControlQuestion,
                         const std::string& ControlAnswer, TSFSCompressionLevel CompressionLevel);
  // Flushes; failures are swallowed here, so callers that must know call Flush.
  ~TSFSAdvancedFileStream() override;
  TSFSAdvancedFileStream(const TSFSAdvancedFileStream&) = delete;
  TSFSAdvancedFileStream& operator=(const TSFSAdvancedFileStream&) = delete;

  int64_t GetSize() override;
  // Larger: zeros are appended. Smaller: blocks past the end are dropped and the
  // block holding the new end is rebuilt. Throws "TSFSAdvancedFileStream.SetSize -
  // error extending file. NewSize = N, extSize = E" when the container is full.
  void SetSize(int64_t NewSize) override;
  // Throws "TSFSAdvancedFileStream.LoadBlock - decompression error.", "... -
  // decompression error, invalid size.", "... - decompression crc error." and
  // "... - can not read block data (<page problem>)." for damaged blocks; never
  // returns bytes of a block that failed its checks.
  int32_t Read(void* Buffer, int32_t Count) override;
  // Returns Count. Throws (at every level; a raw file included, where a short
  // write is an error too) "TSFSAdvancedFileStream.PrepareBufferForWriting -
  // compression error in PrepareBuffer." and "TSFSAdvancedFileStream.Write - error
  // writing to data stream (...)." (the container is full: the facade's
  // OnDiskFull has fired). Such failures may surface on a later call that
  // writes the pending blocks (Write, Flush, Read, Seek, SetSize).
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Positions at or below 0 become 0; positions past the end are allowed (a later
  // write fills the gap with zeros).
  int64_t Seek(int64_t Offset, int32_t Origin) override;
  // Compresses and writes the block in memory and everything still pending,
  // then rewrites the stream header.
  void Flush();
  // Hands the block in memory to the worker pool without waiting, so that the
  // caller can go on with other work (another file); the next Flush, Write,
  // Read, SetSize or the destructor completes it.
  void BeginFlush();
  // Appends a block packed ahead on the pool (PackOnPool at this stream's level)
  // as the next block of the file, without waiting for it. Only at the end of a
  // file that ends on a block boundary and for a block no longer than BlockSize;
  // returns false otherwise, and the caller writes the plain bytes instead. The
  // file's bytes on disk are the same as after writing the plain bytes.
  [[nodiscard]] bool WritePacked(const std::shared_ptr<TPackedBlock>& Block, TSFSCompressionLevel Level);
  // Starts decompressing the first blocks on the worker pool, for a caller that
  // will read the file from its start soon.
  void Prefetch();

  TSFSCompressionLevel Level() const { return m_level; }
  int64_t CompressedSize() const { return m_compressedSize; }
  uint32_t BlockSize() const { return m_blockSize; }
  int32_t BlockCount() const { return static_cast<int32_t>(m_blocks.size()); }
  const std::vector<TBlockEntry>& Blocks() const { return m_blocks; }
  const std::string& FileName() const { return m_fileName; }
  TSFSUserFileStream& Raw() { return *m_raw; }
  // Decompresses block i and checks it (size and CRC), as Read does.
  std::vector<uint8_t> LoadBlock(int32_t i);

  TStreamProgressEvent OnStreamProgress;
  bool SuppressProgress = false;

 private:
  using PendingBlock = TPackedBlock;
  struct DecodeJob;

  void LoadHeaders();
  void WriteStreamHeader();
  void RecomputeRatio();
  std::vector<uint8_t> ReadPacked(const TBlockEntry& e, const char* op);
  std::shared_ptr<DecodeJob> StartDecode(int32_t i);
  std::vector<uint8_t> DecodeHere(int32_t i);
  const std::vector<uint8_t>& BlockData(int32_t i);
  void ScheduleAhead(int32_t i);
  void DropReadState();
  uint32_t ExpectedUncompressed(int32_t i, int64_t size, int32_t count) const;

  int32_t WriteCompressed(const uint8_t* data, int32_t count);
  void TailWrite(const uint8_t* data, int64_t count);
  void StartRun(int32_t tailIndex);
  void EmitTail(bool keepCopy);
  void DrainPending(bool all);
  void WritePendingBlock(PendingBlock& p);
  void GeneralWrite(const uint8_t* data, int32_t count);
  void WriteRaw(int64_t offset, const std::vector<uint8_t>& bytes, const char* op);
  void Progress(double percent);

  std::unique_ptr<TSFSUserFileStream> m_raw;
  TSingleFileSystem* m_fileSystem;
  std::string m_fileName;
  bool m_writable = false;
  int32_t m_bufferSize = 1048576;
  uint32_t m_blockSize = 1048576;
  std::vector<TBlockEntry> m_blocks;
  int64_t m_size = 0;
  int64_t m_compressedSize = 0;
  int32_t m_currentBlock = 0;
  int64_t m_position = 0;
  TSFSCompressionLevel m_level = TSFSCompressionLevel::sfsNone;
  TStreamHeader m_streamHeader;

  // Write run: blocks from m_tailIndex on live in memory or on the pool.
  bool m_runActive = false;
  bool m_flushing = false;  // BeginFlush was called; the next operation completes it
  bool m_sealed = false;    // a short block was appended: the next write completes the run first
  int32_t m_tailIndex = 0;
  std::vector<uint8_t> m_tail;
  int64_t m_runOffset = 0;  // where the next block of the run goes
  std::deque<std::shared_ptr<PendingBlock>> m_pending;

  // Read side: the last decompressed block and the blocks decoded ahead.
  int32_t m_cacheIndex = -1;
  std::vector<uint8_t> m_cache;
  int32_t m_lastRead = -1;
  std::map<int32_t, std::shared_ptr<DecodeJob>> m_ahead;
};

}  // namespace qb
