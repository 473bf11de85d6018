/*
 * Runs block work on a fixed set of threads. Submit queues a task under the pool lock and wakes
 * one worker. Loop takes tasks in submission order and runs each with that worker's own codec, and
 * the task records completion or the thrown exception for Wait to collect. PackOnPool returns its
 * block at once, so crc, ok and packed may be read only after the block's task is waited on.
 */
#include "container/BlockWorkers.h"

#include <cstring>

#include "container/Checksum.h"
#include "container/StreamFormat.h"

namespace qb {

void TBlockTask::Run(BlockCodec& codec) {
  std::exception_ptr error;
  try {
    m_work(codec);
  } catch (...) {
    error = std::current_exception();
  }
  // The closure from PackOnPool holds the block, which holds this task; dropping it after the run
  // breaks that cycle, so the block can be freed.
  m_work = nullptr;
  std::lock_guard lock(m_mutex);
  m_error = error;
  m_done = true;
  m_cv.notify_all();
}

void TBlockTask::Wait() {
  std::unique_lock lock(m_mutex);
  m_cv.wait(lock, [this] { return m_done; });
  if (m_error) std::rethrow_exception(m_error);
}

bool TBlockTask::Done() {
  std::lock_guard lock(m_mutex);
  return m_done;
}

TBlockWorkers& TBlockWorkers::Shared() {
  static TBlockWorkers pool(2);
  return pool;
}

TBlockWorkers::TBlockWorkers(int Threads) {
  for (int i = 0; i < Threads; ++i) m_threads.emplace_back([this] { Loop(); });
}

TBlockWorkers::~TBlockWorkers() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_cv.notify_all();
  for (auto& t : m_threads) t.join();
}

std::shared_ptr<TBlockTask> TBlockWorkers::Submit(std::function<void(BlockCodec&)> work) {
  auto task = std::make_shared<TBlockTask>(std::move(work));
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(task);
  }
  m_cv.notify_one();
  return task;
}

void TBlockWorkers::Loop() {
  BlockCodec codec;
  while (true) {
    std::shared_ptr<TBlockTask> task;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
      // Reached empty only once stopped: tasks still queued at stop still run before the worker
      // exits.
      if (m_queue.empty()) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    task->Run(codec);
  }
}

std::shared_ptr<TPackedBlock> PackOnPool(std::vector<uint8_t> plain, TSFSCompressionLevel level) {
  auto p = std::make_shared<TPackedBlock>();
  p->plain = std::move(plain);
  TPackedBlock* raw = p.get();
  // `keep` holds the block until the work has run, even if the caller drops it first.
  p->task = TBlockWorkers::Shared().Submit([raw, level, keep = p](BlockCodec& codec) {
    raw->crc = CRC16Arc(raw->plain);
    std::vector<uint8_t> out;
    raw->ok = codec.Compress(raw->plain, out, level);
    raw->packed.resize(kBlockHeaderSize + out.size());
    std::memcpy(raw->packed.data() + kBlockHeaderSize, out.data(), out.size());
  });
  return p;
}

}  // namespace qb
