/*
 * Keeps a stream's stored bytes in m_raw next to a table of blocks in stream order, and changes
 * both only through Write and SetSize. Write reads every block it will rebuild from a copy of the
 * old table. It then packs those blocks again and works out new offsets if a block was added or
 * packs larger than before. Only then does it store the blocks and rewrite the header. SetSize
 * grows by writing zeros through Write, and shrinks by cutting m_raw at the first block that is
 * dropped or rebuilt. Raw() is what the tests compare with the real stream's stored bytes.
 */
#pragma once

// A test-side model of the block stream that follows the step-by-step write
// algorithm exactly: every Write decompresses, patches, recompresses and writes
// each block it touches at once, and rewrites the stream header. The real stream
// buffers and compresses on worker threads; after a flush its stored bytes must
// equal this model's.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "container/Checksum.h"
#include "container/Endian.h"
#include "container/StreamFormat.h"
#include "container/codec/Codec.h"

namespace qb::test {

class LiteralStreamModel {
 public:
  // The stream begins as a header alone, with a block count of zero; m_bs comes from the level and
  // never changes.
  explicit LiteralStreamModel(TSFSCompressionLevel level) : m_level(level), m_bs(BlockSizeForLevel(level)) {
    m_raw.assign(kStreamHeaderSize, 0);
    WriteHeader();
  }

  const std::vector<uint8_t>& Raw() const { return m_raw; }
  int64_t Size() const { return m_size; }
  // Negative positions clamp to 0; a position past the end is kept, and the next Write fills the
  // gap with zeros.
  void Seek(int64_t p) { m_pos = std::max<int64_t>(p, 0); }

  void Write(const uint8_t* data, int64_t count) {
    if (count <= 0) return;
    // SetSize moves m_pos to the new end while filling the gap, so the requested position is put
    // back before the real write.
    if (m_pos > m_size) {
      const int64_t p = m_pos;
      SetSize(p);
      m_pos = p;
    }
    // With m_bs 524288, writing 1000 bytes at 524000 gives first 0 and last 1.
    const int64_t first = m_pos / m_bs, last = (m_pos + count - 1) / m_bs;
    const int64_t lastOld = static_cast<int64_t>(m_blocks.size()) - 1;
    bool relayout = false;
    // Load must find each existing block at its old offset, and m_blocks may be given new offsets
    // during the loop, so the old table is kept.
    const std::vector<Block> old = m_blocks;
    if (last > lastOld) {
      relayout = true;
      m_blocks.resize(static_cast<size_t>(last + 1));
      if (lastOld < 0) m_blocks[0].offset = kStreamHeaderSize;
    }
    const int64_t start = m_pos;
    m_size = std::max(m_size, m_pos + count);
    m_pos += count;
    std::vector<std::vector<uint8_t>> out(m_blocks.size());
    const int64_t n = static_cast<int64_t>(m_blocks.size());
    std::vector<int64_t> processed;
    // Without relayout only blocks first..last are rebuilt; once relayout is set, either here or
    // when a block packs larger, every block up to the end is rebuilt so it can be stored at its
    // moved offset.
    for (int64_t b = first; b < n && (relayout || b <= last); ++b) {
      std::vector<uint8_t> plain;
      const bool holdsOld = relayout ? b <= lastOld : b <= last;
      // Existing blocks are decoded from m_raw, which still holds the old layout because nothing
      // is stored until after the loop; blocks that did not exist start as zeros.
      if (holdsOld && b <= lastOld) {
        plain = Load(old[static_cast<size_t>(b)]);
        plain.resize(m_bs, 0);
      } else {
        plain.assign(m_bs, 0);
      }
      const int64_t bStart = b * m_bs;
      if (b <= last) {
        const int64_t from = std::max(start, bStart), to = std::min(start + count, bStart + m_bs);
        if (from < to)
          std::memcpy(plain.data() + (from - bStart), data + (from - start), static_cast<size_t>(to - from));
      }
      // Every block holds m_bs plain bytes except a partial last one: m_size 1,100,000 with m_bs
      // 524288 gives n 3 and u 51,424 for block 2.
      const uint32_t u = (b == n - 1 && m_size % m_bs != 0) ? static_cast<uint32_t>(m_size % m_bs) : m_bs;
      plain.resize(u);
      Block& blk = m_blocks[static_cast<size_t>(b)];
      const uint32_t oldC = b <= lastOld ? old[static_cast<size_t>(b)].c : 0;
      std::vector<uint8_t> packed;
      CompressBlock(plain, packed, m_level);
      blk.u = u;
      blk.crc = CRC16Arc(plain);
      blk.c = static_cast<uint32_t>(packed.size());
      // next is the offset just past this block's packed bytes; for block 0 the constant 144 is
      // used, as the one-byte layout test in StreamTest also expects.
      if (b == n - 1) blk.next = b == 0 ? 144 + blk.c : m_blocks[static_cast<size_t>(b - 1)].next + blk.c + 16;
      // A block that packs larger no longer fits its slot, so it and all later blocks move; a
      // smaller one stays put with its old next, which leaves a gap.
      if (blk.c > oldC) relayout = true;
      if (relayout && b != n - 1)
        blk.next = (b == 0 ? blk.offset : m_blocks[static_cast<size_t>(b - 1)].next) + blk.c + 16;
      out[static_cast<size_t>(b)] = std::move(packed);
      processed.push_back(b);
    }
    // After a relayout each block starts where the previous one ends.
    if (relayout)
      for (size_t b = 1; b < m_blocks.size(); ++b) m_blocks[b].offset = m_blocks[b - 1].next;
    // Blocks are stored only now, so no stored block overwrites an old block that Load still had
    // to read.
    for (int64_t b : processed) PutBlock(m_blocks[static_cast<size_t>(b)], out[static_cast<size_t>(b)]);
    WriteHeader();
  }

  void SetSize(int64_t newSize) {
    if (newSize == m_size) return;
    if (newSize > m_size) {
      // Growing writes zeros from the current end, which leaves m_pos at newSize.
      m_pos = m_size;
      std::vector<uint8_t> zeros(static_cast<size_t>(newSize - m_size), 0);
      Write(zeros.data(), static_cast<int64_t>(zeros.size()));
      return;
    }
    // With m_bs 524288, newSize 600000 keeps block 0 whole and rebuilds block 1 with 75,712 bytes;
    // newSize 0 drops every block and cuts m_raw back to the first block's offset.
    const int64_t idx = newSize / m_bs, rest = newSize % m_bs;
    std::vector<uint8_t> packed;
    Block rebuilt;
    if (rest > 0) {
      std::vector<uint8_t> plain = Load(m_blocks[static_cast<size_t>(idx)]);
      plain.resize(static_cast<size_t>(rest));
      CompressBlock(plain, packed, m_level);
      rebuilt.u = static_cast<uint32_t>(rest);
      rebuilt.crc = CRC16Arc(plain);
      rebuilt.c = static_cast<uint32_t>(packed.size());
    }
    const int64_t cut = m_blocks[static_cast<size_t>(idx)].offset;
    m_blocks.resize(static_cast<size_t>(idx));
    m_raw.resize(static_cast<size_t>(cut));
    if (rest > 0) {
      rebuilt.offset = cut;
      rebuilt.next = static_cast<uint32_t>(cut + rebuilt.c + 16);
      m_blocks.push_back(rebuilt);
      PutBlock(rebuilt, packed);
    }
    WriteHeader();
    m_size = newSize;
    if (m_pos > m_size) m_pos = m_size;
  }

 private:
  struct Block {
    // c is the packed length, u the plain length, crc the CRC16Arc of the plain bytes, next the
    // offset just past the block, and offset where its 16-byte header starts in m_raw.
    uint32_t c = 0, u = 0, crc = 0, next = 0;
    int64_t offset = 0;
  };
  std::vector<uint8_t> Load(const Block& b) {
    std::vector<uint8_t> packed(m_raw.begin() + b.offset + 16, m_raw.begin() + b.offset + 16 + b.c);
    std::vector<uint8_t> plain;
    DecompressBlock(packed, plain, m_level, b.u);
    return plain;
  }
  void Put(int64_t at, const uint8_t* p, size_t n) {
    // Put zero-fills any space between the old end of m_raw and the write.
    if (m_raw.size() < at + n) m_raw.resize(at + n, 0);
    std::memcpy(m_raw.data() + at, p, n);
  }
  void PutBlock(const Block& b, const std::vector<uint8_t>& packed) {
    // The block header is four little-endian 32-bit words in the order c, u, crc, next.
    uint8_t h[16];
    le::Store32(h, b.c);
    le::Store32(h + 4, b.u);
    le::Store32(h + 8, b.crc);
    le::Store32(h + 12, b.next);
    Put(b.offset, h, 16);
    Put(b.offset + 16, packed.data(), packed.size());
  }
  void WriteHeader() {
    TStreamHeader h;
    // Only block size, block count and level are set; every other header field keeps its
    // TStreamHeader default.
    h.BlockSize = m_bs;
    h.BlockCount = static_cast<uint32_t>(m_blocks.size());
    h.CompressionLevel = static_cast<uint8_t>(m_level);
    uint8_t raw[kStreamHeaderSize];
    EncodeStreamHeader(h, std::span<uint8_t, kStreamHeaderSize>(raw, kStreamHeaderSize));
    Put(0, raw, kStreamHeaderSize);
  }

  TSFSCompressionLevel m_level;
  uint32_t m_bs;
  std::vector<uint8_t> m_raw;
  std::vector<Block> m_blocks;
  int64_t m_size = 0, m_pos = 0;
};

}  // namespace qb::test
