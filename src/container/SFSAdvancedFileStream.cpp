/*
 * Wraps a user stream of the container and, unless the level is sfsNone, stores it as a stream
 * header followed by a chain of blocks, each a block header (compressed size, uncompressed size,
 * CRC16, offset of the next block) plus packed bytes. Reads decode whole blocks, caching one and
 * decoding the next ones ahead on the shared worker pool. Appends go through a write run: a tail
 * block is filled in memory, full blocks are compressed on the pool and written in order from
 * m_runOffset, and Flush ends the run and rewrites the stream header. Writes into earlier blocks
 * go through GeneralWrite, which rebuilds blocks in place or lays later blocks out again when one
 * grows. Uncompressed streams pass every call straight to the raw stream.
 */
#include "container/SFSAdvancedFileStream.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "container/BlockWorkers.h"
#include "container/Checksum.h"
#include "container/PageFileManager.h"
#include "container/SFSError.h"
#include "container/SingleFileSystem.h"
#include "container/codec/Codec.h"

namespace qb {

namespace {

// Blocks compressed ahead of the one being written, and decoded ahead of the
// one being read. Bounds the memory of a stream to a few blocks.
constexpr size_t kMaxPendingBlocks = 4;
// With 2, a sequential read of block 5 starts decoding blocks 6 and 7 on the pool.
constexpr int32_t kReadAheadBlocks = 2;
// Blocks of a rewrite in the middle of a file compressed together.
constexpr int32_t kRewriteBatch = 4;

// Thrown whenever the codec on the pool reports that a block could not be compressed.
const char kPrepareError[] = "TSFSAdvancedFileStream.PrepareBufferForWriting - compression error in PrepareBuffer.";

// Turns the file system's last error into message text; 0 or an unknown code means the stored
// bytes simply run out, which is how ReadPacked reports a stream too short for its block.
std::string PageProblem(int32_t code) {
  switch (code) {
    case prHeaderReadShort: return "page header could not be read";
    case prDataReadShort: return "page data could not be read";
    case prChecksumMismatch: return "page checksum mismatch";
    case prDecipherFailed: return "page could not be deciphered";
    case sfsDiskFull: return "the container could not grow";
    case prHeaderWriteShort:
    case prDataWriteShort: return "page could not be written";
    case prEncipherFailed: return "page could not be enciphered";
    default: return "stored data ends early";
  }
}

// Decodes one block and checks it. Throws the LoadBlock messages.
void DecodeChecked(BlockCodec& codec, const std::vector<uint8_t>& packed, const TBlockHeader& h,
                   TSFSCompressionLevel level, std::vector<uint8_t>& out) {
  // The header's uncompressed size sets the output buffer, and the codec must fill it exactly; the
  // CRC then catches damage that still decompresses to the right size.
  out.resize(h.UncompressedSize);
  size_t produced = 0;
  if (!codec.Decompress(packed, out, level, produced))
    throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error.");
  if (produced != h.UncompressedSize)
    throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.");
  if (CRC16Arc(out) != h.BlockCRC) throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression crc error.");
}

}  // namespace

// The pool task captures a shared_ptr to its own job, so the buffers stay alive while it runs even
// after the stream has dropped the job.
struct TSFSAdvancedFileStream::DecodeJob {
  std::vector<uint8_t> packed;
  std::vector<uint8_t> plain;
  std::shared_ptr<TBlockTask> task;
};

TSFSAdvancedFileStream::TSFSAdvancedFileStream(TSingleFileSystem* FileSystem, const std::string& FileName,
                                               uint32_t Mode, const std::string& Password,
                                               const std::string& ControlQuestion, const std::string& ControlAnswer,
                                               TSFSCompressionLevel CompressionLevel)
    : m_fileSystem(FileSystem), m_fileName(FileName) {
  // Checked before the user stream is made, since that stream needs the file system.
  if (FileSystem == nullptr) throw ESFSError("TSFSAdvancedFileStream.Create - SingleFileSystem = nil.");
  m_raw = std::make_unique<TSFSUserFileStream>(FileSystem, FileName, Mode, Password, ControlQuestion, ControlAnswer);
  // The stream is writable only when one of the two low mode bits is set and the file system is
  // not read-only; LoadHeaders repairs cut-off streams only when this holds.
  m_writable = (Mode & 3) != 0 && !FileSystem->ReadOnly();
  // sfsNone as an argument means "use the file system's default", not "store uncompressed".
  m_level =
      CompressionLevel != TSFSCompressionLevel::sfsNone ? CompressionLevel : FileSystem->DefaultCompressionLevel();
  m_bufferSize = 1048576;
  m_size = m_raw->GetSize();
  m_raw->Seek(0, sfsFromBeginning);
  const bool creating = Mode == kModeCreate;
  // A new stream created without compression gets no stream header at all and stays a plain byte
  // stream.
  if (creating && m_level == TSFSCompressionLevel::sfsNone) return;
  // A new compressed stream starts as a header with zero blocks, and the raw stream is cut right
  // after it so that older bytes cannot be taken for blocks.
  if (creating) {
    m_streamHeader = TStreamHeader{};
    m_streamHeader.BlockSize = BlockSizeForLevel(m_level);
    m_streamHeader.BlockCount = 0;
    m_streamHeader.CompressionLevel = static_cast<uint8_t>(m_level);
    std::array<uint8_t, kStreamHeaderSize> raw{};
    EncodeStreamHeader(m_streamHeader, raw);
    if (m_raw->Write(raw.data(), static_cast<int32_t>(raw.size())) != static_cast<int32_t>(raw.size()))
      throw ESFSError(
          "TSFSAdvancedFileStream.Create - error writing to data stream. May be data stream in read only mode.");
    m_raw->SetSize(static_cast<int64_t>(kStreamHeaderSize));
  }
  m_size = 0;
  // LoadHeaders decides from the stored signature whether the stream is compressed and sets
  // m_level, m_size and m_blocks from what is actually on disk.
  LoadHeaders();
  m_currentBlock = 0;
  m_position = 0;
}

TSFSAdvancedFileStream::~TSFSAdvancedFileStream() {
  try {
    Flush();
  } catch (const std::exception&) {
    // Destruction cannot report; Flush first to see failures.
  }
  DropReadState();
}

void TSFSAdvancedFileStream::RecomputeRatio() {
  m_compressedSize = 0;
  if (m_level == TSFSCompressionLevel::sfsNone) {
    m_compressedSize = m_size;
  } else {
    for (const auto& b : m_blocks) m_compressedSize += b.Header.CompressedSize;
  }
}

// Reads the stream header and walks the block chain, restoring the raw position afterwards. A file
// too short for a header, or one with another signature, is treated as uncompressed; a header that
// fails its checks throws instead.
void TSFSAdvancedFileStream::LoadHeaders() {
  const int64_t saved = m_raw->Position();
  const int64_t rawSize = m_raw->GetSize();
  std::array<uint8_t, kStreamHeaderSize> raw{};
  m_raw->Seek(0, sfsFromBeginning);
  const bool haveHeader = rawSize >= static_cast<int64_t>(kStreamHeaderSize) &&
                          m_raw->Read(raw.data(), static_cast<int32_t>(raw.size())) == static_cast<int32_t>(raw.size());
  // A page that cannot be read is damage; only a short file is a raw one.
  if (!haveHeader && rawSize > 0 && m_fileSystem->LastError() != 0)
    throw ESFSError("TSFSAdvancedFileStream.LoadHeaders - can not read stream header (" +
                    PageProblem(m_fileSystem->LastError()) + ").");
  TStreamHeader h;
  if (haveHeader) h = DecodeStreamHeader(raw);
  // Forcing m_level to sfsNone here makes every later call pass through to the raw stream.
  if (!haveHeader || h.StreamSignature != kStreamSignature) {
    m_level = TSFSCompressionLevel::sfsNone;
    m_blocks.clear();
    m_size = rawSize;
    m_raw->Seek(saved, sfsFromBeginning);
    RecomputeRatio();
    return;
  }
  // Block size must lie in (0, kMaxCodecBlockBytes], and the extra header must fit inside the raw
  // stream.
  if (h.BlockSize == 0 || h.BlockSize > kMaxCodecBlockBytes || h.ExtraHeaderSize < 0 ||
      static_cast<int64_t>(kStreamHeaderSize) + h.ExtraHeaderSize > rawSize)
    throw ESFSError("TSFSAdvancedFileStream.LoadHeaders - invalid stream header.");
  m_streamHeader = h;
  m_level = static_cast<TSFSCompressionLevel>(h.CompressionLevel);
  m_blockSize = h.BlockSize;
  m_size = 0;
  m_blocks.clear();
  // The first block header sits right after the stream header and its extra bytes; each later one
  // is found through the previous NextBlockOffset.
  int64_t p = static_cast<int64_t>(kStreamHeaderSize) + h.ExtraHeaderSize;
  for (uint32_t i = 0; i < h.BlockCount; ++i) {
    std::array<uint8_t, kBlockHeaderSize> bh{};
    bool complete = rawSize - p >= static_cast<int64_t>(kBlockHeaderSize);
    if (complete) {
      m_raw->Seek(p, sfsFromBeginning);
      complete = m_raw->Read(bh.data(), static_cast<int32_t>(bh.size())) == static_cast<int32_t>(bh.size());
      // A page that cannot be read is damage, not a cut-off stream.
      if (!complete && m_fileSystem->LastError() != 0)
        throw ESFSError("TSFSAdvancedFileStream.LoadHeaders - can not read block header (" +
                        PageProblem(m_fileSystem->LastError()) + ").");
    }
    if (!complete) {
      // The stream was cut short: keep the blocks whose headers are complete.
      m_streamHeader.BlockCount = i;
      // Only a writable stream cuts the raw bytes back to the last complete block and rewrites the
      // header; e.g. a header claiming 5 blocks with only 3 complete ones is stored back as 3.
      if (m_writable) {
        m_raw->SetSize(p);
        WriteStreamHeader();
      }
      break;
    }
    const TBlockHeader bhd = DecodeBlockHeader(bh);
    m_blocks.push_back({bhd, p});
    m_size += bhd.UncompressedSize;
    // Requiring each link to point strictly forward keeps the chain from looping.
    if (static_cast<int64_t>(bhd.NextBlockOffset) <= p) {
      if (i + 1 == h.BlockCount) break;  // the last block's link is not followed
      throw ESFSError("TSFSAdvancedFileStream.LoadHeaders - invalid block offset.");
    }
    p = bhd.NextBlockOffset;
  }
  m_raw->Seek(saved, sfsFromBeginning);
  // From here on, reads are served in units of the block size.
  m_bufferSize = static_cast<int32_t>(m_blockSize);
  RecomputeRatio();
}

// The block count is taken from m_blocks, so this must only run when m_blocks matches what is on
// disk.
void TSFSAdvancedFileStream::WriteStreamHeader() {
  m_streamHeader.BlockCount = static_cast<uint32_t>(m_blocks.size());
  std::vector<uint8_t> raw(kStreamHeaderSize);
  EncodeStreamHeader(m_streamHeader, std::span<uint8_t, kStreamHeaderSize>(raw.data(), kStreamHeaderSize));
  WriteRaw(0, raw, "Write");
}

// Every write of header or block bytes goes through here, so a short write always throws with the
// operation's name and the page problem.
void TSFSAdvancedFileStream::WriteRaw(int64_t offset, const std::vector<uint8_t>& bytes, const char* op) {
  m_raw->Seek(offset, sfsFromBeginning);
  const int32_t n = m_raw->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (n != static_cast<int32_t>(bytes.size()))
    throw ESFSError(std::string("TSFSAdvancedFileStream.") + op + " - error writing to data stream (" +
                    PageProblem(m_fileSystem->LastError()) + ").");
}

// SetSize turns SuppressProgress on while it zero-fills, so that internal Write calls do not
// report progress.
void TSFSAdvancedFileStream::Progress(double percent) {
  if (OnStreamProgress && !SuppressProgress) OnStreamProgress(this, percent);
}

// The sizes are checked before allocating, and the data must lie inside the raw stream; e.g. data
// starting at 100 with CompressedSize 500 in a 400-byte raw stream throws.
std::vector<uint8_t> TSFSAdvancedFileStream::ReadPacked(const TBlockEntry& e, const char* op) {
  const int64_t rawSize = m_raw->GetSize();
  const int64_t at = e.Offset + static_cast<int64_t>(kBlockHeaderSize);
  if (e.Header.UncompressedSize == 0 || e.Header.UncompressedSize > kMaxCodecBlockBytes ||
      e.Header.CompressedSize > kMaxCodecBlockBytes)
    throw ESFSError(std::string("TSFSAdvancedFileStream.") + op + " - decompression error, invalid size.");
  // Comparing against rawSize - at avoids adding a header value to an offset.
  if (at > rawSize || static_cast<int64_t>(e.Header.CompressedSize) > rawSize - at)
    throw ESFSError(std::string("TSFSAdvancedFileStream.") + op + " - can not read block data (" + PageProblem(0) +
                    ").");
  std::vector<uint8_t> packed(e.Header.CompressedSize);
  m_raw->Seek(at, sfsFromBeginning);
  const int32_t n = m_raw->Read(packed.data(), static_cast<int32_t>(packed.size()));
  if (n != static_cast<int32_t>(packed.size()))
    throw ESFSError(std::string("TSFSAdvancedFileStream.") + op + " - can not read block data (" +
                    PageProblem(m_fileSystem->LastError()) + ").");
  return packed;
}

// The packed bytes are read from the raw stream on the calling thread; only decoding runs on the
// pool. The input buffer is freed once the block is decoded.
std::shared_ptr<TSFSAdvancedFileStream::DecodeJob> TSFSAdvancedFileStream::StartDecode(int32_t i) {
  auto job = std::make_shared<DecodeJob>();
  const TBlockEntry e = m_blocks[static_cast<size_t>(i)];
  job->packed = ReadPacked(e, "LoadBlock");
  const TSFSCompressionLevel level = m_level;
  DecodeJob* raw = job.get();
  job->task = TBlockWorkers::Shared().Submit([raw, e, level, keep = job](BlockCodec& codec) {
    DecodeChecked(codec, raw->packed, e.Header, level, raw->plain);
    raw->packed = {};
  });
  return job;
}

// Decodes synchronously with a range check and does not touch the block cache.
std::vector<uint8_t> TSFSAdvancedFileStream::LoadBlock(int32_t i) {
  if (i < 0 || i >= BlockCount()) throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error.");
  return DecodeHere(i);
}

std::vector<uint8_t> TSFSAdvancedFileStream::DecodeHere(int32_t i) {
  // Decoding on the caller's thread costs less than handing the block to the
  // pool and waiting for it; each thread keeps a codec of its own for that.
  thread_local BlockCodec codec;
  const TBlockEntry e = m_blocks[static_cast<size_t>(i)];
  const std::vector<uint8_t> packed = ReadPacked(e, "LoadBlock");
  std::vector<uint8_t> plain;
  DecodeChecked(codec, packed, e.Header, m_level, plain);
  return plain;
}

// Every block but the last is full, and the last holds the rest; e.g. block size 65536, size
// 150000 and 3 blocks give the last block 150000 - 131072 = 18928 bytes.
uint32_t TSFSAdvancedFileStream::ExpectedUncompressed(int32_t i, int64_t size, int32_t count) const {
  if (i + 1 < count) return m_blockSize;
  return static_cast<uint32_t>(size - static_cast<int64_t>(i) * m_blockSize);
}

// Must run before any write changes blocks, since cached or read-ahead bytes would otherwise be
// stale.
void TSFSAdvancedFileStream::DropReadState() {
  // Jobs still running keep their own buffers alive; their results are dropped.
  m_ahead.clear();
  m_cacheIndex = -1;
  m_cache.clear();
  m_lastRead = -1;
}

// A block whose packed bytes cannot be read stops the read-ahead silently; DecodeHere throws the
// same error when that block is really requested.
void TSFSAdvancedFileStream::ScheduleAhead(int32_t i) {
  for (int32_t j = i + 1; j <= i + kReadAheadBlocks && j < BlockCount(); ++j) {
    if (m_ahead.count(j) != 0) continue;
    try {
      m_ahead[j] = StartDecode(j);
    } catch (const ESFSError&) {
      break;  // reported when the block is actually read
    }
  }
}

// A read of block i drops read-ahead jobs for blocks before i. Only a read of the block right
// after the previous one counts as sequential and starts more read-ahead, so random reads do not
// flood the pool.
const std::vector<uint8_t>& TSFSAdvancedFileStream::BlockData(int32_t i) {
  if (m_cacheIndex == i) return m_cache;
  // A block whose size does not fit its place cannot be addressed by position.
  if (m_blocks[static_cast<size_t>(i)].Header.UncompressedSize != ExpectedUncompressed(i, m_size, BlockCount()))
    throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.");
  const bool sequential = i == m_lastRead + 1;
  auto it = m_ahead.find(i);
  std::shared_ptr<DecodeJob> job;
  if (it != m_ahead.end()) {
    job = it->second;
    m_ahead.erase(it);
  }
  m_ahead.erase(m_ahead.begin(), m_ahead.lower_bound(i));
  // Cleared before decoding, so a throw from Wait or DecodeHere leaves no block marked as cached.
  m_cacheIndex = -1;
  if (job) {
    // The next blocks are scheduled before waiting, so they decode while this one finishes.
    if (sequential) ScheduleAhead(i);
    job->task->Wait();
    m_cache = std::move(job->plain);
  } else {
    // Not decoded ahead: the next blocks start on the pool while this one is
    // decoded here.
    if (sequential) ScheduleAhead(i);
    m_cache = DecodeHere(i);
  }
  m_cacheIndex = i;
  m_lastRead = i;
  return m_cache;
}

int64_t TSFSAdvancedFileStream::GetSize() {
  if (m_level == TSFSCompressionLevel::sfsNone) return m_raw->GetSize();
  return m_size;
}

int32_t TSFSAdvancedFileStream::Read(void* Buffer, int32_t Count) {
  if (m_level == TSFSCompressionLevel::sfsNone) {
    const int32_t n = m_raw->Read(Buffer, Count);
    // Fewer bytes than asked for before the end: a page failed.
    if (n < Count && m_fileSystem->LastError() != 0)
      throw ESFSError("TSFSAdvancedFileStream.Read - can not read data (" + PageProblem(m_fileSystem->LastError()) +
                      ").");
    return n;
  }
  // Blocks still in the write run are not on disk yet; Flush writes them out so the read sees
  // them.
  Flush();
  Progress(0);
  if (Count <= 0 || m_position >= m_size) return 0;
  const int64_t bs = m_blockSize;
  const int32_t firstBlock = static_cast<int32_t>(m_position / bs);
  const int64_t lastByte = std::min<int64_t>(m_size, m_position + Count) - 1;
  // Used only for progress; e.g. block size 65536, position 60000 and Count 10000 touch blocks 0
  // and 1, so progress goes 0, 50, then 100.
  const int32_t span = static_cast<int32_t>(lastByte / bs) - firstBlock + 1;
  auto* out = static_cast<uint8_t*>(Buffer);
  int32_t delivered = 0;
  double percent = 0;
  while (m_position < m_size && delivered < Count) {
    m_currentBlock = static_cast<int32_t>(m_position / bs);
    Progress(percent);
    percent += 100.0 / span;
    const std::vector<uint8_t>& block = BlockData(m_currentBlock);
    const int64_t off = m_position - static_cast<int64_t>(m_currentBlock) * bs;
    const int64_t n =
        std::min<int64_t>({static_cast<int64_t>(block.size()) - off, Count - delivered, m_size - m_position});
    // A decoded block shorter than its place would otherwise make no progress and loop forever.
    if (n <= 0) throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.");
    std::memcpy(out + delivered, block.data() + off, static_cast<size_t>(n));
    m_position += n;
    delivered += static_cast<int32_t>(n);
  }
  Progress(100);
  return delivered;
}

int64_t TSFSAdvancedFileStream::Seek(int64_t Offset, int32_t Origin) {
  if (m_level == TSFSCompressionLevel::sfsNone) return m_raw->Seek(Offset, Origin);
  int64_t p = m_position;
  switch (Origin) {
    case sfsFromBeginning: p = Offset; break;
    case sfsFromCurrent: p = m_position + Offset; break;
    case sfsFromEnd: p = m_size + Offset; break;
    default: break;
  }
  // Positions past the end are allowed; WriteCompressed fills the gap with zeros.
  if (p <= 0) p = 0;
  // Moving before the block being written ends the write run.
  if (m_runActive && p < static_cast<int64_t>(m_tailIndex) * m_blockSize) Flush();
  m_position = p;
  m_currentBlock = static_cast<int32_t>(p / m_blockSize);
  return m_position;
}

// Returns Count or throws on both paths, so callers never see a short write.
int32_t TSFSAdvancedFileStream::Write(const void* Buffer, int32_t Count) {
  if (m_level == TSFSCompressionLevel::sfsNone) {
    const int32_t n = m_raw->Write(Buffer, Count);
    if (n < Count)
      throw ESFSError("TSFSAdvancedFileStream.Write - error writing to data stream (" +
                      PageProblem(m_fileSystem->LastError()) + ").");
    return n;
  }
  Progress(0);
  if (Count <= 0) return 0;
  const int32_t n = WriteCompressed(static_cast<const uint8_t*>(Buffer), Count);
  Progress(100);
  return n;
}

int32_t TSFSAdvancedFileStream::WriteCompressed(const uint8_t* data, int32_t count) {
  // A pending BeginFlush, or a short block taken by WritePacked, must be finished before new bytes
  // can go into a run.
  if (m_flushing || m_sealed) Flush();
  DropReadState();
  const int64_t bs = m_blockSize;
  // The gap is filled by recursive appends of up to 1 MiB each; e.g. size 100 and position 3000000
  // write zero runs of 1048576, 1048576 and 902748 bytes.
  if (m_position > m_size) {
    // The gap after the end is content too: zeros, written like any other bytes.
    const int64_t target = m_position;
    m_position = m_size;
    static const std::vector<uint8_t> zeros(1 << 20, 0);
    while (m_position < target) {
      const int64_t n = std::min<int64_t>(target - m_position, static_cast<int64_t>(zeros.size()));
      WriteCompressed(zeros.data(), static_cast<int32_t>(n));
    }
  }
  const int32_t first = static_cast<int32_t>(m_position / bs);
  // During a run, blocks after m_tailIndex are not in m_blocks yet, so the tail index gives the
  // count.
  const int32_t blockCount = m_runActive ? m_tailIndex + 1 : BlockCount();
  const int32_t lastOld = blockCount - 1;
  // Writes at or after the tail extend the run, and writes into the last stored block start a run
  // there (also with no blocks, where lastOld is -1). Anything earlier ends the run and rebuilds
  // blocks in place.
  if (m_runActive && first >= m_tailIndex) {
    TailWrite(data, count);
  } else if (!m_runActive && first >= lastOld) {
    StartRun(first);
    TailWrite(data, count);
  } else {
    Flush();
    GeneralWrite(data, count);
  }
  return count;
}

// A run rewrites blocks from tailIndex onward, one after another, starting where that block begins
// on disk. An existing tail block is loaded first so that the write extends it rather than
// replacing it.
void TSFSAdvancedFileStream::StartRun(int32_t tailIndex) {
  m_runActive = true;
  m_tailIndex = tailIndex;
  m_tail.clear();
  if (tailIndex < BlockCount()) {
    m_tail = LoadBlock(tailIndex);
    if (m_tail.size() != ExpectedUncompressed(tailIndex, m_size, BlockCount()))
      throw ESFSError("TSFSAdvancedFileStream.LoadBlock - decompression error, invalid size.");
  }
  if (tailIndex == 0) {
    m_runOffset = BlockCount() > 0 ? m_blocks[0].Offset
                                   : static_cast<int64_t>(kStreamHeaderSize) + m_streamHeader.ExtraHeaderSize;
  } else {
    m_runOffset = m_blocks[static_cast<size_t>(tailIndex - 1)].Header.NextBlockOffset;
  }
  m_tail.reserve(m_blockSize);
}

// Copies bytes into the tail buffer at the position's offset within the block. A full block is
// emitted only when more bytes follow, or by the check after the loop; e.g. block size 4: writing
// 6 bytes emits block 0 inside the loop and keeps 2 bytes in block 1.
void TSFSAdvancedFileStream::TailWrite(const uint8_t* data, int64_t count) {
  const int64_t bs = m_blockSize;
  while (count > 0) {
    const int64_t base = static_cast<int64_t>(m_tailIndex) * bs;
    const int64_t inBlock = m_position - base;
    if (inBlock >= bs) {
      EmitTail(false);
      ++m_tailIndex;
      continue;
    }
    const int64_t take = std::min(bs - inBlock, count);
    if (static_cast<int64_t>(m_tail.size()) < inBlock + take) m_tail.resize(static_cast<size_t>(inBlock + take));
    std::memcpy(m_tail.data() + inBlock, data, static_cast<size_t>(take));
    data += take;
    count -= take;
    m_position += take;
    m_size = std::max(m_size, m_position);
  }
  // A block filled up to the position goes to the pool at once.
  if (static_cast<int64_t>(m_tail.size()) == bs && m_position == static_cast<int64_t>(m_tailIndex + 1) * bs) {
    EmitTail(false);
    ++m_tailIndex;
  }
  m_currentBlock = static_cast<int32_t>(m_position / bs);
}

// With keepCopy the plain bytes also become the read cache, so reading the block back after a
// flush needs no decode. The packed block joins the queue, and any finished blocks are written at
// once.
void TSFSAdvancedFileStream::EmitTail(bool keepCopy) {
  if (m_tail.empty()) return;
  std::vector<uint8_t> plain;
  if (keepCopy) {
    plain = m_tail;
    m_cache = std::move(m_tail);
    m_cacheIndex = m_tailIndex;
  } else {
    plain = std::move(m_tail);
  }
  m_tail = {};
  m_tail.reserve(m_blockSize);
  std::shared_ptr<PendingBlock> p = PackOnPool(std::move(plain), m_level);
  p->index = m_tailIndex;
  m_pending.push_back(std::move(p));
  DrainPending(false);
}

// Appends a block already compressed at the stream's level. It returns false, writing nothing,
// unless the stream ends exactly on a block boundary, the position is at the end and no partial
// tail is buffered.
bool TSFSAdvancedFileStream::WritePacked(const std::shared_ptr<TPackedBlock>& Block, TSFSCompressionLevel Level) {
  const int64_t bs = m_blockSize;
  const int64_t n = static_cast<int64_t>(Block->plain.size());
  if (m_level == TSFSCompressionLevel::sfsNone || Level != m_level || m_sealed || n <= 0 || n > bs) return false;
  if (m_flushing) Flush();
  if (m_position != m_size || m_size % bs != 0 || (m_runActive && !m_tail.empty())) return false;
  Progress(0);
  DropReadState();
  const int32_t index = static_cast<int32_t>(m_position / bs);
  if (!m_runActive) StartRun(index);
  Block->index = index;
  m_pending.push_back(Block);
  m_position += n;
  m_size = m_position;
  m_tailIndex = index + 1;
  m_currentBlock = static_cast<int32_t>(m_position / bs);
  // After a short block the file no longer ends on a boundary: any further
  // write starts a new run that reloads that block.
  m_sealed = n < bs;
  DrainPending(false);
  Progress(100);
  return true;
}

// Blocks are written strictly in queue order because each one is placed at m_runOffset right after
// the previous one. Without all, the front is written when it is done, or waited for when more
// than kMaxPendingBlocks are queued.
void TSFSAdvancedFileStream::DrainPending(bool all) {
  while (!m_pending.empty() && (all || m_pending.size() > kMaxPendingBlocks || m_pending.front()->task->Done())) {
    std::shared_ptr<PendingBlock> p = m_pending.front();
    m_pending.pop_front();
    p->task->Wait();
    WritePendingBlock(*p);
  }
}

// The block header is filled in only here, since the disk offset is known only when the block's
// turn comes; the packed buffer keeps room for it in front.
void TSFSAdvancedFileStream::WritePendingBlock(PendingBlock& p) {
  if (!p.ok) throw ESFSError(kPrepareError);
  TBlockHeader h;
  h.CompressedSize = static_cast<uint32_t>(p.packed.size() - kBlockHeaderSize);
  h.UncompressedSize = static_cast<uint32_t>(p.plain.size());
  h.BlockCRC = p.crc;
  h.NextBlockOffset = static_cast<uint32_t>(m_runOffset + static_cast<int64_t>(p.packed.size()));
  EncodeBlockHeader(h, std::span<uint8_t, kBlockHeaderSize>(p.packed.data(), kBlockHeaderSize));
  WriteRaw(m_runOffset, p.packed, "Write");
  const size_t i = static_cast<size_t>(p.index);
  if (i >= m_blocks.size()) m_blocks.resize(i + 1);
  m_blocks[i] = {h, m_runOffset};
  m_runOffset += static_cast<int64_t>(p.packed.size());
}

// Starts compressing the tail without waiting for it; the next Write, WritePacked or Read calls
// Flush to finish the job.
void TSFSAdvancedFileStream::BeginFlush() {
  if (!m_runActive || m_flushing) return;
  EmitTail(true);
  m_flushing = true;
}

// Only for a compressed stream that has not been read, written or cached yet: it starts decoding
// blocks 0 and 1.
void TSFSAdvancedFileStream::Prefetch() {
  if (m_level == TSFSCompressionLevel::sfsNone || m_runActive || m_cacheIndex >= 0 || m_lastRead >= 0) return;
  ScheduleAhead(-1);
}

// On failure every queued task is waited for, the run and read state are dropped and the error is
// rethrown, leaving the stream header unwritten. On success the header's block count is updated.
void TSFSAdvancedFileStream::Flush() {
  m_flushing = false;
  m_sealed = false;
  if (!m_runActive) return;
  try {
    EmitTail(true);
    DrainPending(true);
  } catch (...) {
    for (auto& p : m_pending) {
      try {
        p->task->Wait();
      } catch (...) {
      }
    }
    m_pending.clear();
    m_runActive = false;
    m_tail.clear();
    DropReadState();
    throw;
  }
  m_runActive = false;
  WriteStreamHeader();
  RecomputeRatio();
}

void TSFSAdvancedFileStream::GeneralWrite(const uint8_t* data, int32_t count) {
  // A write that touches blocks before the last one: every touched block is
  // rebuilt; when one grows (or blocks are added) every later block is rebuilt
  // too and packed behind it. All old blocks a new block could overwrite are read
  // before it is written.
  const int64_t bs = m_blockSize;
  const int64_t start = m_position;
  const int32_t first = static_cast<int32_t>(start / bs);
  const int32_t last = static_cast<int32_t>((start + count - 1) / bs);
  const int32_t nOld = BlockCount();
  const int32_t lastOld = nOld - 1;
  // A write that reaches past the last old block adds blocks, so everything from first onward must
  // be laid out again.
  bool relayout = last > lastOld;
  // The old entries are kept because m_blocks entries are overwritten while old offsets and sizes
  // are still needed.
  const std::vector<TBlockEntry> old = m_blocks;
  if (relayout) m_blocks.resize(static_cast<size_t>(last + 1));
  m_size = std::max(m_size, start + count);
  m_position += count;
  const int32_t nBlocks = BlockCount();
  const int64_t newSize = m_size;
  const TSFSCompressionLevel level = m_level;

  // Holds packed bytes of old blocks read before a new block's bytes could overwrite them.
  std::map<int32_t, std::vector<uint8_t>> oldPacked;
  auto ensureRead = [&](int32_t k) {
    if (k < nOld && oldPacked.count(k) == 0) oldPacked[k] = ReadPacked(old[static_cast<size_t>(k)], "LoadBlock");
  };
  int32_t b = first;
  // Without relayout the loop stops after the last touched block; with relayout it runs to the
  // final block.
  while (b < nBlocks && (relayout || b <= last)) {
    const int32_t batchEnd = std::min(relayout ? nBlocks : last + 1, b + kRewriteBatch);
    std::vector<std::shared_ptr<PendingBlock>> jobs;
    for (int32_t j = b; j < batchEnd; ++j) {
      ensureRead(j);
      auto p = std::make_shared<PendingBlock>();
      p->index = j;
      std::vector<uint8_t> packed = j < nOld ? std::move(oldPacked[j]) : std::vector<uint8_t>{};
      oldPacked.erase(j);
      const TBlockHeader oldHeader = j < nOld ? old[static_cast<size_t>(j)].Header : TBlockHeader{};
      const int64_t blockStart = static_cast<int64_t>(j) * bs;
      // E.g. block size 65536 and new size 70000 make the last block 4464 bytes; an exact multiple
      // keeps it full.
      const uint32_t newU =
          (j == nBlocks - 1 && newSize % bs != 0) ? static_cast<uint32_t>(newSize % bs) : static_cast<uint32_t>(bs);
      PendingBlock* raw = p.get();
      p->task = TBlockWorkers::Shared().Submit([raw, packed = std::move(packed), oldHeader, j, nOld, blockStart, bs,
                                                newU, start, count, data, level, keep = p](BlockCodec& codec) {
        if (j < nOld) DecodeChecked(codec, packed, oldHeader, level, raw->plain);
        // Padding to a full block lets the written range land anywhere in it; the block is then
        // cut to its proper size.
        raw->plain.resize(static_cast<size_t>(bs), 0);
        const int64_t from = std::max(start, blockStart);
        const int64_t to = std::min(start + count, blockStart + bs);
        if (from < to)
          std::memcpy(raw->plain.data() + (from - blockStart), data + (from - start), static_cast<size_t>(to - from));
        raw->plain.resize(newU);
        raw->crc = CRC16Arc(raw->plain);
        std::vector<uint8_t> out;
        raw->ok = codec.Compress(raw->plain, out, level);
        raw->packed.resize(kBlockHeaderSize + out.size());
        std::memcpy(raw->packed.data() + kBlockHeaderSize, out.data(), out.size());
      });
      jobs.push_back(std::move(p));
    }
    // Every job of the batch is waited for before anything is thrown: they read
    // the caller's buffer.
    std::exception_ptr failure;
    for (auto& p : jobs) {
      try {
        p->task->Wait();
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failure) std::rethrow_exception(failure);
    for (auto& p : jobs) {
      if (!p->ok) throw ESFSError(kPrepareError);
      const int32_t j = p->index;
      const uint32_t c = static_cast<uint32_t>(p->packed.size() - kBlockHeaderSize);
      const uint32_t oldC = j < nOld ? old[static_cast<size_t>(j)].Header.CompressedSize : 0;
      int64_t offset;
      if (j == 0)
        offset = nOld > 0 ? old[0].Offset : static_cast<int64_t>(kStreamHeaderSize) + m_streamHeader.ExtraHeaderSize;
      else
        offset = m_blocks[static_cast<size_t>(j - 1)].Header.NextBlockOffset;
      // Once a block is new or packs larger than before, relayout stays on, and every later block,
      // including those in later batches, is rewritten right behind it.
      if (j >= nOld || c > oldC) relayout = true;
      TBlockHeader h;
      h.CompressedSize = c;
      h.UncompressedSize = static_cast<uint32_t>(p->plain.size());
      h.BlockCRC = p->crc;
      // Without relayout a block keeps its old link, so a block that shrank leaves its old space
      // unused and later blocks stay where they are.
      if (j == nBlocks - 1 || relayout)
        h.NextBlockOffset = static_cast<uint32_t>(offset + kBlockHeaderSize + c);
      else
        h.NextBlockOffset = old[static_cast<size_t>(j)].Header.NextBlockOffset;
      const int64_t end = offset + static_cast<int64_t>(kBlockHeaderSize) + c;
      // E.g. an old block at offset 1000 growing from 500 to 700 packed bytes reaches old block
      // j+1 at 1000 + header + 500, so that block is read first.
      for (int32_t k = j + 1; k < nOld && old[static_cast<size_t>(k)].Offset < end; ++k) ensureRead(k);
      EncodeBlockHeader(h, std::span<uint8_t, kBlockHeaderSize>(p->packed.data(), kBlockHeaderSize));
      WriteRaw(offset, p->packed, "Write");
      m_blocks[static_cast<size_t>(j)] = {h, offset};
    }
    b = batchEnd;
  }
  WriteStreamHeader();
  RecomputeRatio();
  m_currentBlock = static_cast<int32_t>(m_position / bs);
}

// Growing appends zeros through Write with progress suppressed. Shrinking keeps whole blocks
// before NewSize and recompresses the block it falls in; e.g. block size 65536 and NewSize 100000
// keep block 0 and rebuild block 1 as 34464 bytes at its old offset.
void TSFSAdvancedFileStream::SetSize(int64_t NewSize) {
  if (m_level == TSFSCompressionLevel::sfsNone) {
    m_raw->SetSize(NewSize);
    return;
  }
  if (NewSize < 0) NewSize = 0;
  Flush();
  if (NewSize == m_size) return;
  if (NewSize > m_size) {
    const int64_t ext = NewSize - m_size;
    const bool saved = SuppressProgress;
    SuppressProgress = true;
    Seek(0, sfsFromEnd);
    static const std::vector<uint8_t> zeros(1 << 20, 0);
    int64_t written = 0;
    try {
      while (written < ext) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(ext - written, static_cast<int64_t>(zeros.size())));
        written += Write(zeros.data(), n);
      }
      Flush();
    } catch (...) {
      SuppressProgress = saved;
      throw;
    }
    SuppressProgress = saved;
    if (written < ext)
      throw ESFSError("TSFSAdvancedFileStream.SetSize - error extending file. NewSize = " + std::to_string(NewSize) +
                      ", extSize = " + std::to_string(ext));
    return;
  }
  DropReadState();
  const int64_t bs = m_blockSize;
  const int32_t idx = static_cast<int32_t>(NewSize / bs);
  const int64_t rest = NewSize % bs;
  std::shared_ptr<PendingBlock> rebuilt;
  if (rest > 0) {
    rebuilt = std::make_shared<PendingBlock>();
    rebuilt->plain = LoadBlock(idx);
    rebuilt->plain.resize(static_cast<size_t>(rest));
    const TSFSCompressionLevel level = m_level;
    PendingBlock* raw = rebuilt.get();
    rebuilt->task = TBlockWorkers::Shared().Submit([raw, level](BlockCodec& codec) {
      raw->crc = CRC16Arc(raw->plain);
      std::vector<uint8_t> out;
      raw->ok = codec.Compress(raw->plain, out, level);
      raw->packed.resize(kBlockHeaderSize + out.size());
      std::memcpy(raw->packed.data() + kBlockHeaderSize, out.data(), out.size());
    });
    rebuilt->task->Wait();
    if (!rebuilt->ok) throw ESFSError(kPrepareError);
  }
  // NewSize is below m_size here, so block idx exists; with rest 0 its offset is simply the new
  // end.
  const int64_t cutAt = m_blocks[static_cast<size_t>(idx)].Offset;
  m_blocks.resize(static_cast<size_t>(idx));
  if (rebuilt) {
    TBlockHeader h;
    h.CompressedSize = static_cast<uint32_t>(rebuilt->packed.size() - kBlockHeaderSize);
    h.UncompressedSize = static_cast<uint32_t>(rest);
    h.BlockCRC = rebuilt->crc;
    h.NextBlockOffset = static_cast<uint32_t>(cutAt + static_cast<int64_t>(rebuilt->packed.size()));
    m_blocks.push_back({h, cutAt});
    EncodeBlockHeader(h, std::span<uint8_t, kBlockHeaderSize>(rebuilt->packed.data(), kBlockHeaderSize));
  }
  WriteStreamHeader();
  // Cutting at cutAt drops the old copy of block idx and every later block; the rebuilt block is
  // then written back at the same offset.
  m_raw->SetSize(cutAt);
  if (rebuilt) WriteRaw(cutAt, rebuilt->packed, "SetSize");
  m_size = NewSize;
  // A position past the new end is moved back to it.
  if (m_position > m_size) m_position = m_size;
  m_currentBlock = static_cast<int32_t>(m_position / bs);
  RecomputeRatio();
}

}  // namespace qb
