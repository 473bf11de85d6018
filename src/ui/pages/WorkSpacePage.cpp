/*
 * Builds the frame every work-space page shares: a bold title, a sunken line, a scrolling body
 * that pages fill through Body and AddNote, and a footer row that AddFooterButton fills from the
 * right.
 */
#include "ui/pages/WorkSpacePage.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace qb::ui {

TfraWorkSpacePage::TfraWorkSpacePage(const char* objectName, QWidget* parent) : QWidget(parent) {
  setObjectName(objectName);
  m_title = new QLabel(this);
  m_title->setObjectName("lblTitle");
  QFont font = m_title->font();
  font.setBold(true);
  // The title is 1.3 times the default size, so a 10-point font becomes 13 points.
  font.setPointSizeF(font.pointSizeF() * 1.3);
  m_title->setFont(font);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  // The body scrolls when the window is smaller than what it needs, so no page
  // makes the window larger than the screen.
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("sbBody");
  scroll->setFrameShape(QFrame::NoFrame);
  // Resizable, so the body fills the scroll area and scrolls only when it needs more room.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget(scroll);
  body->setObjectName("pnlBody");
  m_body = new QVBoxLayout(body);
  m_body->setContentsMargins(0, 0, 0, 0);
  scroll->setWidget(body);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_title);
  layout->addWidget(line);
  layout->addWidget(scroll, 1);
  m_footer = new QHBoxLayout;
  layout->addLayout(m_footer);
}

void TfraWorkSpacePage::AddFooterButton(QWidget* button) {
  // The stretch goes in once, before the first button, so every button lines up at the right in
  // the order it was added.
  if (m_footer->isEmpty()) m_footer->addStretch(1);
  m_footer->addWidget(button);
}

void TfraWorkSpacePage::SetTitle(const QString& title) { m_title->setText(title); }

QString TfraWorkSpacePage::Title() const { return m_title->text(); }

QLabel* TfraWorkSpacePage::AddNote(const QString& text) {
  auto* note = new QLabel(text, this);
  note->setObjectName("lblNote");
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Disabled, the note is drawn in the greyed style.
  note->setEnabled(false);
  m_body->addWidget(note);
  return note;
}

}  // namespace qb::ui
