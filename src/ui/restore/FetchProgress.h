#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace qb::ui {

// The modal window of a fetch: runs the work on a worker thread of its own and
// shows the bytes fetched of the total. Cancel (or Esc, or closing the window)
// sets the cancel flag the work polls; the window stays up, saying it is
// cancelling, until the work has returned, so nothing the work uses goes away
// beneath it. Made and run on the GUI thread.
class TfFetchProgress : public QDialog {
  Q_OBJECT
 public:
  // Called on the worker thread with the cancel flag to poll and a progress
  // callback (payload bytes done of the total; safe to call from that thread).
  using Work =
      std::function<void(const std::atomic<bool>& cancel, const std::function<void(uint64_t, uint64_t)>& progress)>;

  explicit TfFetchProgress(QWidget* parent = nullptr);
  ~TfFetchProgress() override;

  // Shows the window with `caption` as its first line and runs `work` on a new
  // thread; returns when the work has returned. True when Cancel was pressed.
  // REQUIRES: called once per window.
  bool Run(const QString& caption, Work work);

 protected:
  // Cancel, not close: the window closes when the work has ended.
  void reject() override;

 private:
  void ShowProgress();

  QLabel* m_caption;
  QLabel* m_bytes;
  QProgressBar* m_bar;
  QPushButton* m_cancel;
  QTimer* m_timer;
  std::atomic<bool> m_cancelled{false};
  std::atomic<uint64_t> m_done{0};
  std::atomic<uint64_t> m_total{0};
  bool m_running = false;
};

}  // namespace qb::ui
