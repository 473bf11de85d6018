/*
 * A modal dialog that shows the media file name a restore needs and lets the user confirm it, type
 * nothing, or browse for another. The caller's TMediaFileSelector does the browsing. Ask fills the
 * field, runs the dialog, and writes the field back only on OK.
 */
#include "ui/InsertMedia.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "ui/FormHelpers.h"
#include "ui/Icons.h"

namespace qb::ui {

TfInsertMedia::TfInsertMedia(TMediaFileSelector selector, QWidget* parent)
    : QDialog(parent), m_selector(std::move(selector)) {
  setObjectName("fInsertMedia");
  setWindowTitle("Insert Media");
  setModal(true);

  auto* picture = NewPicture(this, ToolIcon(TToolIcon::Restore), 48, "imgMedia");
  auto* text = new QLabel("The following backup media is required. Please insert it or select the location:", this);
  text->setWordWrap(true);
  auto* label = new QLabel("Media Location:", this);
  m_location = NewReadOnlyField(this, "edMediaFileName");
  auto* browse = new QPushButton("Browse", this);
  browse->setObjectName("cmdBrowse");
  auto* ok = new QPushButton("&OK", this);
  ok->setObjectName("cmdOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  connect(browse, &QPushButton::clicked, this, &TfInsertMedia::cmdBrowseClick);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  // The picture spans the three text rows in column 0, and the texts take columns 1 and 2.
  grid->addWidget(picture, 0, 0, 3, 1);
  grid->addWidget(text, 0, 1, 1, 2);
  grid->addWidget(label, 1, 1, 1, 2);
  grid->addWidget(m_location, 2, 1);
  grid->addWidget(browse, 2, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 3, 0, 1, 3);
  // The dialog takes its layout's size and cannot be resized by the user.
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

bool TfInsertMedia::Ask(std::string& fileName) {
  // The field starts with the caller's name. On OK the name given back is that one, or whatever
  // Browse put there.
  m_location->setText(QString::fromStdString(fileName));
  CentreOnScreen(this);
  if (exec() != QDialog::Accepted) return false;
  fileName = m_location->text().toStdString();
  return true;
}

void TfInsertMedia::cmdBrowseClick() {
  std::string name = m_location->text().toStdString();
  // The selector starts from the name in the field. The field changes only when the selector
  // reports a choice, and with no selector Browse does nothing.
  if (m_selector && m_selector(name)) m_location->setText(QString::fromStdString(name));
}

}  // namespace qb::ui
