#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace qb::ppmd {

// Carry-less range coder: 32-bit low and range, a byte is shifted out whenever
// the top byte of the interval is settled (top 2^24) or the range falls below
// 2^15, in which case the range is cut to end on a 2^15 boundary. The encoder
// finishes with the 4 bytes of `low`; the decoder starts by reading 4 bytes.
namespace rc {
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 15;
}  // namespace rc

// Appends coded bytes to a vector, growing it as needed.
class TPpmdRangeEncoder {
 public:
  explicit TPpmdRangeEncoder(std::vector<uint8_t>& out) : m_out(out) {}

  // Codes the interval [low, low + size) of a total of `total` (all > 0 and
  // low + size <= total <= 2^16).
  void Encode(uint32_t low, uint32_t size, uint32_t total) {
    m_range /= total;
    if (m_range == 0) throw std::logic_error("PPM range coder: total exceeds range");
    m_low += low * m_range;
    m_range *= size;
    Normalize();
  }

  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(m_low >> 24));
      m_low <<= 8;
    }
  }

 private:
  void Normalize() {
    for (;;) {
      if ((m_low ^ (m_low + m_range)) >= rc::kTop) {
        if (m_range >= rc::kBottom) break;
        m_range = (0u - m_low) & (rc::kBottom - 1);
      }
      Put(static_cast<uint8_t>(m_low >> 24));
      m_low <<= 8;
      m_range <<= 8;
    }
  }

  void Put(uint8_t byte) { m_out.push_back(byte); }

  std::vector<uint8_t>& m_out;
  uint32_t m_low = 0;
  uint32_t m_range = 0xFFFFFFFFu;
};

// Reads coded bytes from a bounded buffer. Reading past the end yields zero
// bytes and marks the stream as overrun; a zero-width interval marks it as
// damaged. Once damaged, results are meaningless but stay in range.
class TPpmdRangeDecoder {
 public:
  TPpmdRangeDecoder(const uint8_t* data, size_t size) : m_pos(data), m_end(data + size) {
    for (int i = 0; i < 4; ++i) m_code = (m_code << 8) | Next();
  }

  // The position of the next value inside [0, total) (may exceed it on damage).
  uint32_t Count(uint32_t total) {
    m_range /= total;
    if (m_range == 0) {
      m_damaged = true;
      m_range = 1;
    }
    return (m_code - m_low) / m_range;
  }

  // Removes the interval [low, low + size) after Count.
  void Decode(uint32_t low, uint32_t size) {
    if (size == 0) {
      m_damaged = true;
      size = 1;
    }
    m_low += low * m_range;
    m_range *= size;
    for (;;) {
      if ((m_low ^ (m_low + m_range)) >= rc::kTop) {
        if (m_range >= rc::kBottom) break;
        m_range = (0u - m_low) & (rc::kBottom - 1);
      }
      m_code = (m_code << 8) | Next();
      m_range <<= 8;
      m_low <<= 8;
    }
  }

  // Every byte was read, none beyond, and the last four were the encoder's
  // flush of its interval start, which the decoder tracks as well: a stream
  // that ends any other way is damaged.
  bool AtEnd() const { return m_pos == m_end && !m_overrun && !m_damaged && m_code == m_low; }
  bool Damaged() const { return m_damaged || m_overrun; }

 private:
  uint32_t Next() {
    if (m_pos == m_end) {
      m_overrun = true;
      return 0;
    }
    return *m_pos++;
  }

  const uint8_t* m_pos;
  const uint8_t* m_end;
  uint32_t m_low = 0;
  uint32_t m_code = 0;
  uint32_t m_range = 0xFFFFFFFFu;
  bool m_overrun = false;
  bool m_damaged = false;
};

}  // namespace qb::ppmd
