/*
 * Builds a modal wizard dialog: a header band across the top, a tab widget of pages, and a row of
 * navigation buttons below it. Subclasses add their pages with AddPage and supply FinishClick.
 * Back, Next and the tab bar all change the current page, and each change reruns ApplyButtonRule
 * through the tab widget's currentChanged signal; ShowPage and showEvent run the rule as well.
 */
#include "ui/jobs/WizardFrame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace qb::ui {

TfWizardFrame::TfWizardFrame(const char* objectName, const QString& caption, const QIcon& picture, const QString& title,
                             const QString& line, QWidget* parent)
    : QDialog(parent) {
  setObjectName(objectName);
  setWindowTitle(caption);
  setModal(true);

  auto* header = new QFrame(this);
  header->setObjectName("pnlHeader");
  // The light band of the desktop's palette (dark on a dark desktop).
  header->setAutoFillBackground(true);
  header->setBackgroundRole(QPalette::Base);
  header->setForegroundRole(QPalette::Text);
  auto* image = new QLabel(header);
  image->setPixmap(picture.pixmap(48, 48));
  auto* titleLabel = new QLabel(title, header);
  titleLabel->setObjectName("lblHeaderTitle");
  QFont font = titleLabel->font();
  font.setBold(true);
  // Example: a 10 pt title font becomes 12 pt.
  font.setPointSizeF(font.pointSizeF() * 1.2);
  titleLabel->setFont(font);
  auto* lineLabel = new QLabel(line, header);
  lineLabel->setObjectName("lblHeaderLine");
  auto* texts = new QVBoxLayout;
  texts->addWidget(titleLabel);
  texts->addWidget(lineLabel);
  auto* headerLayout = new QHBoxLayout(header);
  headerLayout->addWidget(image);
  headerLayout->addLayout(texts, 1);

  m_pages = new QTabWidget(this);
  m_pages->setObjectName("pcPages");

  m_back = new QPushButton("&Back", this);
  m_back->setObjectName("cmdBack");
  m_next = new QPushButton("&Next", this);
  m_next->setObjectName("cmdNext");
  m_finish = new QPushButton("&Finish", this);
  m_finish->setObjectName("cmdFinish");
  m_finish->setDefault(true);
  m_cancel = new QPushButton("&Cancel", this);
  m_cancel->setObjectName("cmdCancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_back);
  buttons->addWidget(m_next);
  buttons->addWidget(m_finish);
  buttons->addWidget(m_cancel);

  auto* layout = new QVBoxLayout(this);
  // There is no margin at the top or sides, so the header band reaches the dialog's edges; the
  // body below adds its own 8-pixel side margins.
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(header);
  auto* body = new QVBoxLayout;
  body->setContentsMargins(8, 0, 8, 0);
  body->addWidget(m_pages, 1);
  body->addLayout(buttons);
  layout->addLayout(body, 1);

  connect(m_pages, &QTabWidget::currentChanged, this, [this] { ApplyButtonRule(); });
  // Back and Next go through ShowPage, which ignores an index outside the pages, so clicking Back
  // on the first page changes nothing.
  connect(m_back, &QPushButton::clicked, this, [this] { ShowPage(m_pages->currentIndex() - 1); });
  connect(m_next, &QPushButton::clicked, this, [this] { NextClick(); });
  connect(m_finish, &QPushButton::clicked, this, [this] { FinishClick(); });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* TfWizardFrame::AddPage(const char* objectName, const QString& caption, const QString& text, QWidget* content) {
  auto* page = new QWidget(m_pages);
  page->setObjectName(objectName);
  auto* layout = new QVBoxLayout(page);
  if (!text.isEmpty()) {
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    layout->addWidget(label);
  }
  if (content) layout->addWidget(content, 1);
  m_pages->addTab(page, caption);
  return page;
}

void TfWizardFrame::ShowPage(int index) {
  if (index >= 0 && index < m_pages->count()) m_pages->setCurrentIndex(index);
  ApplyButtonRule();
}

void TfWizardFrame::NextClick() { ShowPage(m_pages->currentIndex() + 1); }

// With no pages the index is -1 and the count is 0, so the frame counts as being on its last page:
// Back is disabled and Finish is shown.
void TfWizardFrame::ApplyButtonRule() {
  const int page = m_pages->currentIndex();
  m_back->setEnabled(page > 0);
  const bool last = page == m_pages->count() - 1;
  m_next->setVisible(!last);
  m_finish->setVisible(last);
  // Gives the default back to Finish, which another push button of the dialog can take while it
  // has the focus.
  if (last) m_finish->setDefault(true);
}

void TfWizardFrame::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Pages added after the first do not change the current page, so the rule is applied again once
  // the dialog shows with all its pages.
  ApplyButtonRule();
}

}  // namespace qb::ui
