/*
 * A non-modal-capable dialog that shows a run's report lines as one fixed-width, unwrapped,
 * read-only text. ShowReport loads the lines and runs the dialog. A second call while it is open
 * only replaces the text and raises the window, rather than opening a nested loop.
 */
#include "ui/LogViewer.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/FormHelpers.h"

namespace qb::ui {

TfLogViewer::TfLogViewer(QWidget* parent) : QDialog(parent) {
  setObjectName("fLogViewer");
  setWindowTitle("Log Viewer");
  setMinimumSize(300, 200);
  setSizeGripEnabled(true);

  auto* label = new QLabel("Log:", this);
  m_memo = new QPlainTextEdit(this);
  m_memo->setObjectName("memLog");
  m_memo->setReadOnly(true);
  // Report lines stay one per row. Long lines scroll sideways instead of wrapping.
  m_memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_memo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  label->setBuddy(m_memo);

  auto* close = new QPushButton("&Close", this);
  close->setObjectName("cmdClose");
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
  layout->addWidget(m_memo, 1);
  layout->addLayout(buttons);
  resize(640, 420);
}

void TfLogViewer::SetReport(const std::vector<std::string>& lines) {
  m_memo->clear();
  QStringList text;
  for (const auto& line : lines) text << QString::fromStdString(line);
  // Lines are joined with newlines, so an empty vector gives an empty text and a single line has
  // no trailing newline.
  m_memo->setPlainText(text.join('\n'));
}

void TfLogViewer::ShowReport(const std::vector<std::string>& lines) {
  SetReport(lines);
  // Another report is open already: it makes room for this one.
  if (isVisible()) {
    raise();
    return;
  }
  KeepAboveRunWindows(this);
  // Blocks until Close, which rejects. Only this first call runs the loop, and later calls return
  // at once through the visible check.
  exec();
}

QString TfLogViewer::Text() const { return m_memo->toPlainText(); }

}  // namespace qb::ui
