#include "container/BlockFeeder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "container/codec/Codec.h"
#include "platform/FileDescriptor.h"

namespace qb {

namespace {

// How far past the consumer's file Begin looks for the path it is asked for.
constexpr size_t kLookAhead = 64;

}  // namespace

TBlockFeeder::TBlockFeeder(TSFSCompressionLevel Level, std::vector<std::string> Paths, size_t MaxBytesAhead)
    : m_level(Level), m_paths(std::move(Paths)), m_maxBytes(MaxBytesAhead), m_blockSize(BlockSizeForLevel(Level)) {
  m_reader = std::thread([this] { ReadAll(); });
}

TBlockFeeder::~TBlockFeeder() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_reader.join();
}

bool TBlockFeeder::Push(Item item) {
  std::unique_lock lock(m_mutex);
  const size_t bytes = item.block ? item.block->plain.size() : 0;
  if (bytes > 0 && m_queuedBytes + bytes > m_maxBytes && !m_queue.empty()) {
    // Full: wait until the consumer took half, so that the two threads do not
    // hand over the lock for every block.
    m_readerWaiting = true;
    m_changed.wait(lock, [&] { return m_stop || m_queuedBytes <= m_maxBytes / 2 || m_queue.empty(); });
    m_readerWaiting = false;
  }
  if (m_stop) return false;
  m_queuedBytes += bytes;
  m_queue.push_back(std::move(item));
  if (m_consumerWaiting) m_changed.notify_all();
  return true;
}

TBlockFeeder::Item TBlockFeeder::Pop(std::unique_lock<std::mutex>& lock) {
  if (m_queue.empty()) {
    m_consumerWaiting = true;
    m_changed.wait(lock, [&] { return !m_queue.empty(); });
    m_consumerWaiting = false;
  }
  Item item = std::move(m_queue.front());
  m_queue.pop_front();
  if (item.block) m_queuedBytes -= item.block->plain.size();
  if (m_readerWaiting && (m_queuedBytes <= m_maxBytes / 2 || m_queue.empty())) m_changed.notify_all();
  return item;
}

void TBlockFeeder::ReadAll() {
  for (size_t i = 0; i < m_paths.size(); ++i) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stop) return;
    }
    bool started = false;
    try {
      // Non-blocking, so that a path that turned into a pipe cannot hang the reader.
      const platform::TFileDescriptor file =
          platform::TFileDescriptor::Open(m_paths[i], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (!file.Valid()) {
        Push({i, Kind::failed, 0, errno, true, nullptr});
        continue;
      }
      struct stat st {};
      if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Push({i, Kind::failed, 0, EINVAL, true, nullptr});
        continue;
      }
      Push({i, Kind::start, st.st_size, 0, false, nullptr});
      started = true;
      int64_t left = st.st_size;
      bool failed = false;
      while (left > 0) {
        std::vector<uint8_t> plain(static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(m_blockSize))));
        const int64_t got = file.Read(plain.data(), plain.size());
        if (got < 0) {
          Push({i, Kind::failed, 0, errno, false, nullptr});
          failed = true;
          break;
        }
        const bool shrank = static_cast<size_t>(got) < plain.size();
        plain.resize(static_cast<size_t>(got));
        if (!plain.empty() && !Push({i, Kind::block, 0, 0, false, PackOnPool(std::move(plain), m_level)})) return;
        if (shrank) break;  // the file shrank while it was read: what was there is stored
        left -= got;
      }
      if (!failed) Push({i, Kind::end, 0, 0, false, nullptr});
    } catch (const std::exception&) {
      Push({i, Kind::failed, 0, ENOMEM, !started, nullptr});
    }
  }
}

bool TBlockFeeder::Begin(const std::string& Path, int64_t& Size) {
  std::unique_lock lock(m_mutex);
  if (m_inFile) {
    // The previous file was left part-way: drop the rest of it.
    for (;;) {
      const Item item = Pop(lock);
      if (item.kind == Kind::end || item.kind == Kind::failed) break;
    }
    m_inFile = false;
    ++m_current;
  }
  size_t j = m_current;
  const size_t last = std::min(m_paths.size(), m_current + kLookAhead);
  while (j < last && m_paths[j] != Path) ++j;
  if (j >= last) return false;
  // Files the consumer passed over: each ends with an end or failed item.
  for (; m_current < j; ++m_current) {
    for (;;) {
      const Item item = Pop(lock);
      if (item.kind == Kind::end || item.kind == Kind::failed) break;
    }
  }
  const Item item = Pop(lock);
  if (item.kind != Kind::start) {
    // Failed at opening: the caller opens it itself and reports what it meets.
    ++m_current;
    return false;
  }
  Size = item.size;
  m_inFile = true;
  return true;
}

std::shared_ptr<TPackedBlock> TBlockFeeder::Next() {
  std::unique_lock lock(m_mutex);
  if (!m_inFile) return nullptr;
  Item item = Pop(lock);
  switch (item.kind) {
    case Kind::block: return std::move(item.block);
    case Kind::failed:
      m_inFile = false;
      ++m_current;
      throw std::runtime_error("Cannot read " + m_paths[item.file] + ": " + std::strerror(item.error));
    default:
      m_inFile = false;
      ++m_current;
      return nullptr;
  }
}

}  // namespace qb
