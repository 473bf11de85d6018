/*
 * A modal dialog asking whether to overwrite a media file that already holds backups, choose
 * another through the caller's TMediaFileSelector, or cancel. Ask returns true both for Overwrite
 * and for a chosen other file, with the field's name, so only the name tells the two apart. A
 * cancelled selection leaves the dialog open.
 */
#include "ui/OverwriteMedia.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "model/Messages.h"
#include "ui/FormHelpers.h"
#include "ui/Icons.h"

namespace qb::ui {

TfOverwriteMedia::TfOverwriteMedia(TMediaFileSelector selector, QWidget* parent)
    : QDialog(parent), m_selector(std::move(selector)) {
  setObjectName("fOverwriteMedia");
  // The caption is the application title, not a dialog name.
  setWindowTitle(QString::fromUtf8(msg::AppTitle));
  setModal(true);

  auto* picture = NewPicture(this, ToolIcon(TToolIcon::Backup), 48, "imgMedia");
  auto* label = new QLabel("This Media:", this);
  m_media = NewReadOnlyField(this, "edThisMedia");
  auto* text = new QLabel(
      "Contains one or more backup sets. Overwrite will replace this media's existing backup "
      "data. Do you want to overwrite or choose another media?",
      this);
  text->setWordWrap(true);
  auto* overwrite = new QPushButton("&Overwrite", this);
  overwrite->setObjectName("cmdOverwrite");
  // Enter never picks the destructive choice.
  overwrite->setAutoDefault(false);
  auto* another = new QPushButton("&Use Another", this);
  another->setObjectName("cmdUseAnother");
  another->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("cmdCancel");
  // Cancel also never becomes the default on focus, so Enter always reaches Use Another.
  cancel->setAutoDefault(false);
  connect(overwrite, &QPushButton::clicked, this, &QDialog::accept);
  connect(another, &QPushButton::clicked, this, &TfOverwriteMedia::cmdUseAnotherClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* grid = new QGridLayout(this);
  grid->addWidget(picture, 0, 0, 3, 1);
  grid->addWidget(label, 0, 1);
  grid->addWidget(m_media, 1, 1);
  grid->addWidget(text, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(overwrite);
  buttons->addWidget(another);
  buttons->addWidget(cancel);
  grid->addLayout(buttons, 3, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);
}

bool TfOverwriteMedia::Ask(std::string& fileName) {
  m_media->setText(QString::fromStdString(fileName));
  CentreOnScreen(this);
  // Escape or Cancel reject, which leaves `fileName` unchanged.
  if (exec() != QDialog::Accepted) return false;
  fileName = m_media->text().toStdString();
  return true;
}

void TfOverwriteMedia::cmdUseAnotherClick() {
  std::string name = m_media->text().toStdString();
  // Without a selector, or when the selection is cancelled, nothing changes and the user can still
  // choose among the three buttons.
  if (!m_selector || !m_selector(name)) return;  // the prompt stays open
  m_media->setText(QString::fromStdString(name));
  // Accepting here makes Ask return true with the newly chosen name in the field.
  accept();
}

}  // namespace qb::ui
