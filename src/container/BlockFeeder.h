#pragma once

// Reads disk files a caller is about to store in a container ahead of it, on a
// thread of its own, cuts them into the stream blocks of one compression level
// and packs those on the worker pool. The caller then hands the packed blocks to
// its streams (TSFSFileStream::WritePacked) instead of writing plain bytes, so
// reading, packing and storing of consecutive files overlap, even when every
// file is smaller than one block.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/BlockWorkers.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

// Thread-safety: one consumer thread calls Begin/Next; the feeder's own thread reads.
class TBlockFeeder {
 public:
  // Reads `Paths` in this order; at most about `MaxBytesAhead` plain bytes wait
  // for the consumer at any time. Level must not be sfsNone.
  TBlockFeeder(TSFSCompressionLevel Level, std::vector<std::string> Paths, size_t MaxBytesAhead = 16u << 20);
  // Stops reading; blocks still being packed finish on the pool.
  ~TBlockFeeder();
  TBlockFeeder(const TBlockFeeder&) = delete;
  TBlockFeeder& operator=(const TBlockFeeder&) = delete;

  TSFSCompressionLevel Level() const { return m_level; }

  // Starts handing out the file `Path`. Files before it that were never begun are
  // dropped. False when the path is not among the next files, or when the feeder
  // could not open it: the caller then reads it itself (and meets the error).
  // On true, Size is the file's length when it was opened.
  bool Begin(const std::string& Path, int64_t& Size);
  // The next block of the file begun, nullptr after its last one. Throws
  // std::runtime_error ("Cannot read PATH: reason") when reading failed part-way.
  std::shared_ptr<TPackedBlock> Next();

 private:
  enum class Kind { start, block, end, failed };
  struct Item {
    size_t file;
    Kind kind;
    int64_t size = 0;  // start: the file's length
    int error = 0;     // failed: errno
    bool atOpen = false;
    std::shared_ptr<TPackedBlock> block;
  };

  void ReadAll();
  // Queues an item, waiting while too many bytes are ahead; false once stopped.
  bool Push(Item item);
  // Waits for the next item of the queue; the caller holds the lock.
  Item Pop(std::unique_lock<std::mutex>& lock);

  const TSFSCompressionLevel m_level;
  const std::vector<std::string> m_paths;
  const size_t m_maxBytes;
  const size_t m_blockSize;

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Item> m_queue;
  size_t m_queuedBytes = 0;
  bool m_stop = false;
  bool m_readerWaiting = false;
  bool m_consumerWaiting = false;
  size_t m_current = 0;   // the consumer's next file
  bool m_inFile = false;  // Begin returned true and the file's end is not taken yet
  std::thread m_reader;
};

}  // namespace qb
