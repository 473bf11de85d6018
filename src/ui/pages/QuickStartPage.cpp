/*
 * Builds the welcome page: an introduction above a panel with two entries, each made of a 48-pixel
 * picture, a bold link and a wrapped description. The links are TLinkLabel labels that show their
 * text as HTML anchors, underlined only while the pointer is over them. A click on either link
 * emits BackupWizardClicked or RestoreWizardClicked.
 */
#include "ui/pages/QuickStartPage.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/Icons.h"

namespace qb::ui {

namespace {

// A link that is underlined only while the pointer is over it.
class TLinkLabel : public QLabel {
 public:
  // The text is HTML-escaped once here, so characters such as < or & show literally in the anchor
  // that Show builds.
  TLinkLabel(const QString& text, QWidget* parent) : QLabel(parent), m_text(text.toHtmlEscaped()) {
    setCursor(Qt::PointingHandCursor);
    Show(false);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    Show(true);
    QLabel::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    Show(false);
    QLabel::leaveEvent(event);
  }

 private:
  // Rebuilds the whole anchor each time. The href goes nowhere; the click reaches the page through
  // linkActivated, and the entry ignores its target.
  void Show(bool underlined) {
    setText(
        QString("<a href=\"#\" style=\"text-decoration: %1\">%2</a>").arg(underlined ? "underline" : "none", m_text));
  }
  QString m_text;
};

// A picture, a link and its description.
void AddEntry(QWidget* owner, QGridLayout* grid, int row, const QIcon& icon, const char* name, const QString& link,
              const QString& description, std::function<void()> onClick) {
  auto* picture = new QLabel(owner);
  picture->setPixmap(icon.pixmap(48, 48));
  auto* anchor = new TLinkLabel(link, owner);
  anchor->setObjectName(name);
  anchor->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QFont font = anchor->font();
  font.setBold(true);
  anchor->setFont(font);
  QObject::connect(anchor, &QLabel::linkActivated, owner, [onClick](const QString&) { onClick(); });
  auto* text = new QLabel(description, owner);
  text->setWordWrap(true);
  // The picture spans the link row and the description row, so an entry placed at row r fills rows
  // r and r+1.
  grid->addWidget(picture, row, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(anchor, row, 1);
  grid->addWidget(text, row + 1, 1);
}

}  // namespace

TfraQuickStart::TfraQuickStart(QWidget* parent) : TfraWorkSpacePage("fraQuickStart", parent) {
  SetTitle("Welcome to Quick Wizard");
  auto* intro = new QLabel(
      "Select one of the Quick Start screens below to get started or use the buttons on the "
      "left if you want to control exactly how you want to backup or restore.",
      this);
  intro->setWordWrap(true);
  Body()->addWidget(intro);

  auto* panel = new QFrame(this);
  panel->setObjectName("pnlWizards");
  panel->setFrameShape(QFrame::StyledPanel);
  auto* grid = new QGridLayout(panel);
  grid->setColumnStretch(1, 1);
  grid->setVerticalSpacing(4);
  AddEntry(panel, grid, 0, ToolIcon(TToolIcon::Backup), "lnkBackupWizard", "Backup Wizard",
           "A Step-By-Step guide to help backing up your files", [this] { emit BackupWizardClicked(); });
  // Row 2 is a spacer: the backup entry holds rows 0 and 1, and the restore entry holds rows 3 and
  // 4.
  grid->addItem(new QSpacerItem(0, 12), 2, 0);
  AddEntry(panel, grid, 3, ToolIcon(TToolIcon::Restore), "lnkRestoreWizard", "Restore Wizard",
           "A Step-By-Step guide to help restoring all of your files, or a selection of your "
           "files.",
           [this] { emit RestoreWizardClicked(); });
  Body()->addSpacing(8);
  Body()->addWidget(panel);
  Body()->addStretch(1);
}

}  // namespace qb::ui
