/*
 * The top-level, always-on-top window of one backup or restore run. StartRun resets the shared
 * TRunProgress, shows the window and starts a 100 ms timer. Refresh copies its texts and counters
 * into the fields on each tick and feeds the rate estimate while the run goes on. FinishRun stops
 * the timer, shows the end text, swaps Cancel for Close and keeps the report for the log viewer.
 * Minimize hides the window behind a tray icon that can bring it back. Closing is refused until
 * FinishRun, and the window deletes itself when a close is accepted.
 */
#include "ui/ProgressWindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "model/Messages.h"
#include "model/Utils.h"
#include "ui/FormHelpers.h"
#include "ui/Icons.h"
#include "ui/LogViewer.h"

namespace qb::ui {

namespace {

// Interval between two Refresh calls during a run.
constexpr int kSampleMs = 100;

void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) {
    edit->setText(text);
    // Skipping unchanged text keeps the cursor from being reset on every tick. Position 0 shows
    // the start of a long path.
    edit->setCursorPosition(0);
  }
}

void SetBar(QProgressBar* bar, int value) {
  // Out-of-range percentages are pinned, so 130 shows 100 and -5 shows 0.
  value = std::clamp(value, 0, 100);
  if (bar->value() != value) bar->setValue(value);
}

QLineEdit* NewCounter(QWidget* parent, const char* name) {
  QLineEdit* edit = NewReadOnlyField(parent, name);
  // Wide enough for thirteen digits, so growing counters do not change the window's size.
  edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance("0000000000000"));
  edit->setAlignment(Qt::AlignRight);
  return edit;
}

QProgressBar* NewBar(QWidget* parent, const char* name) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setRange(0, 100);
  bar->setValue(0);
  return bar;
}

}  // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without close, minimize or
// maximize buttons. The window leaves through the Close button, and during a run through Minimize.
TfProgress::TfProgress(TfLogViewer& viewer)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      m_viewer(viewer) {
  setObjectName("fProgress");
  // Accepting a close (see closeEvent) deletes this object.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowIcon(AppIcon());
  BuildControls();

  // The tray icon is created hidden. MinimizeToTray shows it and RestoreFromTray hides it again.
  m_tray = new QSystemTrayIcon(AppIcon(), this);
  m_tray->setObjectName("TrayIcon1");
  m_tray->setToolTip(QString::fromUtf8(msg::AppTitle));
  auto* menu = new QMenu(this);
  menu->setObjectName("pmTray");
  m_miRestore = menu->addAction("&Restore");
  m_miRestore->setObjectName("miRestore");
  m_tray->setContextMenu(menu);
  connect(m_miRestore, &QAction::triggered, this, &TfProgress::RestoreFromTray);
  connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    // A single click does nothing. Only a double click or the menu item brings the window back.
    if (r == QSystemTrayIcon::DoubleClick) RestoreFromTray();
  });

  m_sampler = new QTimer(this);
  m_sampler->setInterval(kSampleMs);
  connect(m_sampler, &QTimer::timeout, this, &TfProgress::Refresh);
}

TfProgress::~TfProgress() = default;

void TfProgress::BuildControls() {
  m_mediaName = NewReadOnlyField(this, "edMediaName");
  m_status = NewReadOnlyField(this, "edStatus");
  m_busy = new QProgressBar(this);
  m_busy->setObjectName("Animate1");
  m_busy->setTextVisible(false);
  // A thin strip: half a line's height plus 4 pixels, for example 12 for a 16-pixel line.
  m_busy->setMaximumHeight(m_busy->fontMetrics().height() / 2 + 4);
  // Shown only while the run goes on; its row keeps its place so the window does
  // not change size.
  QSizePolicy keep = m_busy->sizePolicy();
  keep.setRetainSizeWhenHidden(true);
  m_busy->setSizePolicy(keep);
  m_fileBar = NewBar(this, "pbProgress");
  m_mediaBar = NewBar(this, "pbThisMediaProgress");
  m_processing = NewReadOnlyField(this, "edProcessing");
  m_processedFiles = NewCounter(this, "edProcessedFiles");
  m_estimatedFiles = NewCounter(this, "edEstimatedFiles");
  m_processedBytes = NewCounter(this, "edProcessedBytes");
  m_estimatedBytes = NewCounter(this, "edEstimatedBytes");
  m_rateText = NewCounter(this, "edRate");
  m_timeLeft = NewCounter(this, "edTimeLeft");

  m_cmdReport = new QPushButton("&Report", this);
  m_cmdReport->setObjectName("cmdReport");
  m_cmdMinimize = new QPushButton("&Minimize", this);
  m_cmdMinimize->setObjectName("cmdMinimize");
  m_cmdCancel = new QPushButton("&Cancel", this);
  m_cmdCancel->setObjectName("cmdCancel");
  m_cmdClose = new QPushButton("&Close", this);
  m_cmdClose->setObjectName("cmdClose");
  m_cmdClose->hide();
  connect(m_cmdReport, &QPushButton::clicked, this, &TfProgress::ShowReport);
  connect(m_cmdMinimize, &QPushButton::clicked, this, &TfProgress::MinimizeToTray);
  connect(m_cmdCancel, &QPushButton::clicked, this, &TfProgress::cmdCancelClick);
  connect(m_cmdClose, &QPushButton::clicked, this, &QWidget::close);

  auto* grid = new QGridLayout(this);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  int row = 0;
  auto addRow = [&](const char* caption, QWidget* field) {
    grid->addWidget(new QLabel(caption, this), row, 0);
    grid->addWidget(field, row, 1, 1, 2);
    ++row;
  };
  addRow("Media Name:", m_mediaName);
  addRow("Status:", m_status);
  // The busy strip has no caption and sits under the status field.
  grid->addWidget(m_busy, row++, 1, 1, 2);
  addRow("Progress:", m_fileBar);
  addRow("Media Progress:", m_mediaBar);
  addRow("Processing:", m_processing);
  grid->addWidget(new QLabel("Processed:", this), row, 1);
  grid->addWidget(new QLabel("Estimated:", this), row, 2);
  ++row;
  grid->addWidget(new QLabel("Files:", this), row, 0);
  grid->addWidget(m_processedFiles, row, 1);
  grid->addWidget(m_estimatedFiles, row, 2);
  ++row;
  grid->addWidget(new QLabel("Bytes:", this), row, 0);
  grid->addWidget(m_processedBytes, row, 1);
  grid->addWidget(m_estimatedBytes, row, 2);
  ++row;
  grid->addWidget(new QLabel("Rate:", this), row, 0);
  grid->addWidget(m_rateText, row, 1);
  grid->addWidget(m_timeLeft, row, 2);
  ++row;
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_cmdReport);
  buttons->addStretch();
  buttons->addWidget(m_cmdMinimize);
  buttons->addWidget(m_cmdCancel);
  buttons->addWidget(m_cmdClose);
  // Six pixels of space between the counters and the buttons.
  grid->addItem(new QSpacerItem(0, 6), row++, 0);
  grid->addLayout(buttons, row, 0, 1, 3);
  // The window takes its layout's size and cannot be resized.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

void TfProgress::StartRun(const TRunInfo& run) {
  // Without a progress object from the caller a private one is used, so Refresh always has figures
  // to read.
  m_progress = run.Progress ? run.Progress : std::make_shared<TRunProgress>();
  m_cancel = run.Cancel;
  m_report.clear();
  m_running = true;
  // A RunKind of 1 selects the restore wording, both in the title and in EndText.
  m_restore = run.RunKind == 1;
  m_rate.Clear();
  m_clock.start();
  setWindowTitle(QString::fromUtf8(run.RunKind == 1 ? msg::RestoreFiles : msg::BackupFiles));

  TRunProgress& p = *m_progress;
  p.SetMediaName({});
  p.SetStatusText({});
  // Zeroed before the first Refresh, so the fields never show the previous run's numbers.
  for (auto* counter : {&p.CurrentPosition, &p.CurrentSize, &p.CopiedBytes, &p.EstimatedTotal, &p.ProcessedFiles,
                        &p.EstimatedFiles, &p.ProcessedBytes, &p.EstimatedBytes})
    counter->store(0);
  Refresh();

  m_cmdReport->setEnabled(false);
  m_cmdReport->setDefault(false);
  m_cmdClose->hide();
  m_cmdCancel->show();
  m_cmdCancel->setEnabled(true);
  CentreOnScreen(this);
  show();
  raise();
  // A range of 0 to 0 makes QProgressBar show a moving busy indicator instead of a value.
  m_busy->setRange(0, 0);  // an endless busy indicator while the run goes on
  m_busy->show();
  m_sampler->start();
}

void TfProgress::Refresh() {
  // Called before any StartRun, there is nothing to show.
  if (!m_progress) return;
  const TRunProgress& p = *m_progress;
  const TRunProgress::Texts texts = p.GetTexts();
  SetText(m_mediaName, QString::fromStdString(texts.MediaName));
  SetText(m_status, QString::fromStdString(texts.StatusText));
  SetText(m_processing, QString::fromStdString(texts.ProcessingText));
  SetText(m_processedFiles, QString::number(p.ProcessedFiles.load()));
  SetText(m_estimatedFiles, QString::number(p.EstimatedFiles.load()));
  // Negative byte counts are shown as 0 instead of becoming huge unsigned values in the cast.
  SetText(m_processedBytes,
          QString::fromStdString(FormatSize(static_cast<uint64_t>(std::max<int64_t>(0, p.ProcessedBytes.load())))));
  SetText(m_estimatedBytes,
          QString::fromStdString(FormatSize(static_cast<uint64_t>(std::max<int64_t>(0, p.EstimatedBytes.load())))));
  SetBar(m_fileBar, p.FilePercent());
  SetBar(m_mediaBar, p.MediaPercent());
  if (!m_running) return;  // the last figures stay when the run has ended
  const int64_t copied = p.CopiedBytes.load();
  // Each sample pairs seconds since StartRun with the bytes copied so far. The rate and time-left
  // fields stay empty while the estimator has no answer.
  m_rate.Add(static_cast<double>(m_clock.elapsed()) / 1000.0, copied);
  const std::optional<double> rate = m_rate.Rate();
  SetText(m_rateText, rate ? QString::fromStdString(FormatSize(static_cast<uint64_t>(*rate)) + "/s") : QString());
  const std::optional<double> left = m_rate.SecondsLeft(p.EstimatedTotal.load());
  SetText(m_timeLeft, left ? QString::fromStdString(ClockText(*left) + " left") : QString());
}

QString TfProgress::EndText(const TRunResult& result, bool restore) {
  // The checks run in priority order: cancelled, then failed, then file errors, then upload, then
  // burn. For example, 3 file errors in a backup give "Done, 3 files not saved", and 1 in a
  // restore gives "Done, 1 file not restored".
  if (result.Cancelled) return "Canceled";
  if (result.Failed) return "Failed: " + QString::fromStdString(result.ErrorText);
  if (result.FileErrors > 0)
    return QString("Done, %1 file%2 not %3")
        .arg(result.FileErrors)
        .arg(result.FileErrors == 1 ? "" : "s")
        .arg(restore ? "restored" : "saved");
  if (result.UploadFailed) return "Done, the media file was not uploaded";
  if (result.BurnFailed) return "Done, the media file was not burned";
  return QString::fromUtf8(msg::Done);
}

void TfProgress::FinishRun(std::vector<std::string> report, const TRunResult& result) {
  m_sampler->stop();
  // A last sample while m_running is still true, so the final figures and rate are shown. The end
  // text then overwrites the run's last status.
  Refresh();
  const QString end = EndText(result, m_restore);
  SetText(m_status, end);
  const bool plainDone = end == QString::fromUtf8(msg::Done);
  m_running = false;
  // After the run, Cancel no longer reaches the run.
  m_cancel = nullptr;
  // A real range stops the busy animation before the strip is hidden.
  m_busy->setRange(0, 1);
  m_busy->setValue(0);
  m_busy->hide();
  m_report = std::move(report);
  m_cmdReport->setEnabled(true);
  m_cmdClose->show();
  m_cmdCancel->hide();
  // Whatever went wrong is in the report: Enter opens it.
  m_cmdReport->setDefault(!plainDone);
  if (!plainDone) m_cmdReport->setFocus();
}

void TfProgress::MinimizeToTray() {
  // The icon is shown in both cases, and RestoreFromTray hides it again.
  m_tray->show();
  // Without a notification area the icon cannot bring the window back: use the
  // task bar instead.
  if (QSystemTrayIcon::isSystemTrayAvailable())
    hide();
  else
    showMinimized();
}

void TfProgress::RestoreFromTray() {
  m_tray->hide();
  // showNormal undoes both hide() and showMinimized().
  showNormal();
  raise();
  activateWindow();
}

// Before FinishRun the report is empty and the Report button is disabled.
void TfProgress::ShowReport() { m_viewer.ShowReport(m_report); }

void TfProgress::cmdCancelClick() {
  // Disabled at once, so the cancel callback runs at most once per run. It stays disabled until
  // the next StartRun.
  m_cmdCancel->setEnabled(false);
  if (m_cancel) m_cancel();
}

void TfProgress::closeEvent(QCloseEvent* event) {
  // While the run goes on the window stays: the run still reports into it.
  if (m_running) {
    event->ignore();
    return;
  }
  // The tray icon is hidden before the window deletes itself.
  m_tray->hide();
  event->accept();
}

void TfProgress::keyPressEvent(QKeyEvent* event) {
  // Escape closes the window only after the run has ended. During the run the key goes on to the
  // default handling.
  if (event->key() == Qt::Key_Escape && !m_running) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace qb::ui
