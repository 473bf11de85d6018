/*
 * Shows a modal progress window while a piece of work runs on its own thread. Run starts the
 * thread and a 100 ms timer. The work reports byte counts through a callback into two shared
 * counters, and ShowProgress turns those into the bar and a text. Cancel and Escape only raise the
 * shared cancel flag while the work runs. The window closes when the thread finishes, and Run
 * returns whether cancelling was asked for.
 */
#include "ui/restore/FetchProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "model/Utils.h"
#include "ui/FormHelpers.h"

namespace qb::ui {

namespace {

// The bar counts in thousandths of the total.
constexpr int kBarSteps = 1000;
constexpr int kRefreshMs = 100;

}  // namespace

TfFetchProgress::TfFetchProgress(QWidget* parent) : QDialog(parent) {
  setObjectName("fFetchProgress");
  setWindowTitle("Fetching");
  setModal(true);
  m_caption = new QLabel(this);
  m_caption->setObjectName("lblCaption");
  m_caption->setWordWrap(true);
  m_bytes = new QLabel(this);
  m_bytes->setObjectName("lblBytes");
  m_bar = new QProgressBar(this);
  m_bar->setObjectName("pbFetch");
  m_bar->setRange(0, kBarSteps);
  m_bar->setTextVisible(false);
  m_cancel = new QPushButton("&Cancel", this);
  m_cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_caption);
  layout->addWidget(m_bar);
  layout->addWidget(m_bytes);
  layout->addLayout(buttons);
  const int unit = fontMetrics().height();
  resize(unit * 28, sizeHint().height());

  m_timer = new QTimer(this);
  m_timer->setInterval(kRefreshMs);
  connect(m_timer, &QTimer::timeout, this, &TfFetchProgress::ShowProgress);
  connect(m_cancel, &QPushButton::clicked, this, &TfFetchProgress::reject);
}

TfFetchProgress::~TfFetchProgress() = default;

bool TfFetchProgress::Run(const QString& caption, Work work) {
  m_cancelled = false;
  m_done = 0;
  m_total = 0;
  m_caption->setText(caption);
  m_cancel->setEnabled(true);
  ShowProgress();
  // The work gets the cancel flag by reference, along with a callback that stores the total before
  // the count; ShowProgress reads both on the window's thread.
  std::unique_ptr<QThread> worker(QThread::create([this, work = std::move(work)] {
    work(m_cancelled, [this](uint64_t done, uint64_t total) {
      m_total.store(total);
      m_done.store(done);
    });
  }));
  // Queued to this thread: the window closes once the work has returned, showing
  // the last count.
  connect(worker.get(), &QThread::finished, this, [this] {
    m_running = false;
    ShowProgress();
    accept();
  });
  m_running = true;
  worker->start();
  m_timer->start();
  CentreOnScreen(this);
  exec();
  // Hidden some other way (the program ends): the work is told to stop.
  if (m_running) m_cancelled = true;
  worker->wait();
  m_timer->stop();
  m_running = false;
  return m_cancelled;
}

void TfFetchProgress::reject() {
  // Once the work has finished, a reject closes the window as usual.
  if (!m_running) {
    QDialog::reject();
    return;
  }
  m_cancelled = true;
  m_cancel->setEnabled(false);
  ShowProgress();
}

void TfFetchProgress::ShowProgress() {
  const uint64_t total = m_total.load();
  const uint64_t done = std::min(m_done.load(), total);
  // The count is clamped to the total first; 250 of 1,000 bytes puts the bar at 250 of its 1,000
  // steps.
  m_bar->setValue(total == 0 ? 0 : static_cast<int>(done * kBarSteps / total));
  if (m_cancelled) {
    m_bytes->setText("Cancelling ...");
  } else if (total == 0) {
    m_bytes->setText("Reading the copy's list of pieces ...");
  } else {
    m_bytes->setText(QString::fromStdString("Fetched " + FormatSize(done) + " of " + FormatSize(total)));
  }
}

}  // namespace qb::ui
