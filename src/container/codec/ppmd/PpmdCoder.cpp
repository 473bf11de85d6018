/*
 * Frames PPMd variant G blocks: a 4-byte little-endian info word holding order minus one, memory
 * in MB minus one and the variant, then the range-coded bytes and an end mark. Compress checks its
 * parameters, restarts the model, writes the word and encodes every byte; Decompress reads the
 * word back, restarts the model with those values and decodes until the end mark. The model sits
 * behind a pointer and is restarted on each call, so one coder serves blocks of any parameters in
 * turn.
 */
#include "container/codec/ppmd/PpmdCoder.h"

#include <new>
#include <stdexcept>

#include "container/codec/ppmd/PpmdModel.h"
#include "container/codec/ppmd/PpmdRangeCoder.h"

namespace qb {

namespace {

constexpr size_t kInfoWordSize = 4;

uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// e.g. 25 MB gives 26214400 bytes.
uint32_t MemoryBytes(int memoryMB) { return static_cast<uint32_t>(memoryMB) << 20; }

}  // namespace

uint32_t TPpmdCoder::InfoWord(int order, int memoryMB) {
  // Bits 0-3 hold order-1, bits 4-11 memoryMB-1, bits 12-15 the variant; e.g. order 5 and 25 MB
  // put 4 | 384 = 388 below the variant bits.
  return static_cast<uint32_t>(order - 1) | (static_cast<uint32_t>(memoryMB - 1) << 4) | (kVariantG << 12);
}

TPpmdCoder::TPpmdCoder() : m_model(std::make_unique<ppmd::TPpmdModel>()) {}

TPpmdCoder::~TPpmdCoder() = default;

void TPpmdCoder::ReleaseMemory() { m_model->ReleaseMemory(); }

void TPpmdCoder::Compress(std::span<const uint8_t> src, int order, int memoryMB, std::vector<uint8_t>& out) {
  if (order < kMinOrder || order > kMaxOrder) {
    throw std::invalid_argument("TPpmdCoder.Compress - model order out of range.");
  }
  if (memoryMB < kMinMemoryMB || memoryMB > kMaxMemoryMB) {
    throw std::invalid_argument("TPpmdCoder.Compress - model memory out of range.");
  }
  m_model->Start(order, MemoryBytes(memoryMB));

  out.reserve(out.size() + kInfoWordSize + OutputBound(src.size()));
  const uint32_t info = InfoWord(order, memoryMB);
  // Low byte first, matching ReadLe32 on the decoding side.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(info >> (8 * i)));

  ppmd::TPpmdRangeEncoder encoder(out);
  for (const uint8_t byte : src) m_model->EncodeByte(encoder, byte);
  m_model->EncodeEnd(encoder);
  encoder.Flush();
  m_lastRestarts = m_model->RestartCount();
}

bool TPpmdCoder::Decompress(std::span<const uint8_t> block, std::span<uint8_t> dst) {
  size_t produced = 0;
  // This form also requires the stream to fill `dst` exactly.
  return Decompress(block, dst, produced) && produced == dst.size();
}

bool TPpmdCoder::Decompress(std::span<const uint8_t> block, std::span<uint8_t> dst, size_t& produced) {
  produced = 0;
  m_lastRestarts = 0;
  if (block.size() < kInfoWordSize) return false;
  const uint32_t info = ReadLe32(block.data());
  const int order = static_cast<int>(info & 0xF) + 1;
  const int memoryMB = static_cast<int>((info >> 4) & 0xFF) + 1;
  // Rejects any other variant and any set bit above bit 15.
  if (((info >> 12) & 0xF) != kVariantG || (info >> 16) != 0) return false;
  if (order < kMinOrder || memoryMB > kMaxMemoryMB) return false;

  try {
    m_model->Start(order, MemoryBytes(memoryMB));
  } catch (const std::bad_alloc&) {
    return false;
  }

  ppmd::TPpmdRangeDecoder decoder(block.data() + kInfoWordSize, block.size() - kInfoWordSize);
  size_t count = 0;
  for (;;) {
    const int byte = m_model->DecodeByte(decoder);
    // Damage is checked before the returned symbol is trusted.
    if (decoder.Damaged()) return false;
    // A negative value is the end mark written by EncodeEnd.
    if (byte < 0) break;
    // A stream with more bytes than `dst` holds is refused without writing beyond it.
    if (count == dst.size()) return false;
    dst[count++] = static_cast<uint8_t>(byte);
  }
  m_lastRestarts = m_model->RestartCount();
  // The encoder's output is read to its last byte, no further, and ends with
  // the flush of the final interval.
  if (!decoder.AtEnd()) return false;
  produced = count;
  return true;
}

}  // namespace qb
