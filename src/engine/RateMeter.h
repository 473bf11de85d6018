#pragma once

// The rate of a run and the time it has left, as the progress displays show them.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <utility>

namespace qb {

// Bytes per second over the last few seconds of a run: steady where the rate of
// a single moment jumps (a run of small files, a block that packs slowly), yet
// following a lasting change within a window's time.
class TRateMeter {
 public:
  explicit TRateMeter(double windowSeconds = 5.0) : m_window(windowSeconds) {}

  // `seconds` since the run started (never decreasing), `bytes` done by then.
  void Add(double seconds, int64_t bytes) {
    m_samples.emplace_back(seconds, bytes);
    // Keep one sample at or before the window's start, so the window is full.
    while (m_samples.size() > 2 && m_samples[1].first <= seconds - m_window) m_samples.pop_front();
  }
  // Nothing until the samples span a second.
  std::optional<double> Rate() const {
    if (m_samples.size() < 2) return std::nullopt;
    const double span = m_samples.back().first - m_samples.front().first;
    if (span < 1.0) return std::nullopt;
    const auto done = static_cast<double>(m_samples.back().second - m_samples.front().second);
    return done > 0 ? done / span : 0.0;
  }
  // At the current rate, until `total` bytes are done; nothing without a rate.
  std::optional<double> SecondsLeft(int64_t total) const {
    const std::optional<double> rate = Rate();
    if (!rate || *rate <= 0 || m_samples.empty()) return std::nullopt;
    const int64_t left = total - m_samples.back().second;
    return left > 0 ? static_cast<double>(left) / *rate : 0.0;
  }
  void Clear() { m_samples.clear(); }

 private:
  double m_window;
  std::deque<std::pair<double, int64_t>> m_samples;
};

// "MM:SS", or "H:MM:SS" from an hour on; "--:--" for what is not a time or is
// beyond 99 hours.
inline std::string ClockText(double seconds) {
  if (!(seconds >= 0) || seconds > 359999) return "--:--";
  const auto s = static_cast<long>(seconds + 0.5);
  char buf[32];
  if (s >= 3600)
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", s / 60, s % 60);
  return buf;
}

}  // namespace qb
