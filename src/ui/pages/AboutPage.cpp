/*
 * Builds the About page: a label with the program's title and compile-time version sits over a
 * read-only, fixed-width, unwrapped text box that LoadReadme fills from a file and Text reads
 * back.
 */
#include "ui/pages/AboutPage.h"

#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "model/Messages.h"

namespace qb::ui {

TfraAbout::TfraAbout(QWidget* parent) : TfraWorkSpacePage("fraAbout", parent) {
  SetTitle("About");
  auto* name =
      new QLabel(QString("%1 %2").arg(QString::fromUtf8(msg::AppTitle), QStringLiteral(QB_VERSION_TEXT)), this);
  name->setObjectName("lblVersion");
  Body()->addWidget(name);
  m_readme = new QPlainTextEdit(this);
  m_readme->setObjectName("memReadme");
  m_readme->setReadOnly(true);
  m_readme->setLineWrapMode(QPlainTextEdit::NoWrap);
  m_readme->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_readme->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  Body()->addWidget(m_readme, 1);
}

// The path goes through its narrow string form, and the file opens in text mode; a file that
// cannot be opened leaves the earlier text in place.
bool TfraAbout::LoadReadme(const std::filesystem::path& file) {
  QFile in(QString::fromStdString(file.string()));
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  m_readme->setPlainText(QString::fromUtf8(in.readAll()));
  return true;
}

QString TfraAbout::Text() const { return m_readme->toPlainText(); }

}  // namespace qb::ui
