#include "ui/pages/WorkSpacePage.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace qb::ui {

TfraWorkSpacePage::TfraWorkSpacePage(const char* objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  m_title = new QLabel(this);
  m_title->setObjectName("lblTitle");
  QFont font = m_title->font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * 1.3);
  m_title->setFont(font);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_title);
  layout->addWidget(line);
  m_body = new QVBoxLayout;
  layout->addLayout(m_body, 1);
}

void TfraWorkSpacePage::SetTitle(const QString& title) { m_title->setText(title); }

QString TfraWorkSpacePage::Title() const { return m_title->text(); }

QLabel* TfraWorkSpacePage::AddNote(const QString& text) {
  auto* note = new QLabel(text, this);
  note->setObjectName("lblNote");
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  note->setEnabled(false);
  m_body->addWidget(note);
  return note;
}

}  // namespace qb::ui
