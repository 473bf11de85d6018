#pragma once

// The small pool of threads that compress and decompress stream blocks while
// the stream's own thread goes on reading or writing. Each worker owns one
// BlockCodec (and with it its PPM model memory), reused for every block.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "container/codec/Codec.h"
#include "container/codec/CompressionLevel.h"

namespace qb {

// One unit of work and its result, shared between the submitting stream and a
// worker. Wait() blocks until the work ran and rethrows what it threw.
class TBlockTask {
 public:
  explicit TBlockTask(std::function<void(BlockCodec&)> work) : m_work(std::move(work)) {}
  void Run(BlockCodec& codec);
  void Wait();
  bool Done();

 private:
  std::function<void(BlockCodec&)> m_work;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false;
  std::exception_ptr m_error;
};

// Thread-safety: Submit may be called from any thread.
class TBlockWorkers {
 public:
  // The process-wide pool (two workers: the machine's cores are shared with the
  // caller's reading and writing).
  static TBlockWorkers& Shared();
  explicit TBlockWorkers(int Threads);
  ~TBlockWorkers();
  TBlockWorkers(const TBlockWorkers&) = delete;
  TBlockWorkers& operator=(const TBlockWorkers&) = delete;

  std::shared_ptr<TBlockTask> Submit(std::function<void(BlockCodec&)> work);
  int Threads() const { return static_cast<int>(m_threads.size()); }

 private:
  void Loop();
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::shared_ptr<TBlockTask>> m_queue;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

// A block on its way to a container stream: packed on the pool, then written in
// order by the stream's thread. `packed` starts with room for the block header.
struct TPackedBlock {
  int32_t index = 0;  // the block's number in its stream, set by the stream
  std::vector<uint8_t> plain;
  std::vector<uint8_t> packed;
  uint32_t crc = 0;
  bool ok = false;  // the codec packed it (valid once the task ran)
  std::shared_ptr<TBlockTask> task;
};

// Computes the CRC of `plain` and packs it at `level` on the shared pool.
std::shared_ptr<TPackedBlock> PackOnPool(std::vector<uint8_t> plain, TSFSCompressionLevel level);

}  // namespace qb
