#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qb {

// Writes complete bzip2 streams: the "BZh" header with the block-size digit,
// one compressed block per (at most) 100 000 x level bytes of run-length
// coded input, the end-of-stream mark and the combined CRC. Any bzip2
// decoder reads them; the bytes are this encoder's own, not those of the
// bzip2 library for the same input.
//
// Blocks are sorted by suffix sorting of their least rotation (which orders
// suffixes as the format's cyclic rotations), move-to-front coded with vector
// compares, and Huffman coded with up to six tables refined four times.
//
// One encoder keeps its work buffers between calls (6 bytes per byte of the
// block size); it is not thread-safe.
class TBzip2Encoder {
 public:
  // Appends the stream for `input` to `output`. REQUIRES: 1 <= level <= 9.
  void Compress(std::span<const uint8_t> input, int level, std::vector<uint8_t>& output);

 private:
  class TBitWriter;
  void CompressBlock(TBitWriter& bits, uint32_t crc);
  void Sort();
  void MoveToFront();
  void WriteHuffman(TBitWriter& bits);

  // The run-length coded block, then (once sorted) the last column of its
  // sorted rotations.
  std::vector<uint8_t> m_block;
  size_t m_blockLength = 0;
  std::vector<uint8_t> m_rotated;  // the block from its least rotation on
  // The suffix array of m_rotated, then the move-to-front and
  // zero-run coded symbols.
  std::vector<int32_t> m_work;
  size_t m_symbolCount = 0;
  std::vector<uint8_t> m_selectors;  // table of each group of 50 symbols
  uint32_t m_origin = 0;             // row of the unrotated block
  int m_inUseCount = 0;
  bool m_inUse[256] = {};
  uint32_t m_freq[258] = {};
};

}  // namespace qb
