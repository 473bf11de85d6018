#pragma once

#include <QDialog>
#include <QIcon>

class QPushButton;
class QTabWidget;

namespace qb::ui {

// The frame both wizards share: a white header with a picture, a title and a line
// of text; tabbed pages (the tabs can be clicked); "&Back", "&Next", "&Finish"
// (the default button, in the place of "&Next") and "&Cancel".
//
// Button rule, applied after every page change: "&Back" enabled except on the
// first page, "&Next" visible except on the last page, "&Finish" visible exactly
// when "&Next" is not.
class TfWizardFrame : public QDialog {
  Q_OBJECT
 public:
  TfWizardFrame(const char* objectName, const QString& caption, const QIcon& picture, const QString& title,
                const QString& line, QWidget* parent = nullptr);

  QTabWidget* Pages() const { return m_pages; }
  void ApplyButtonRule();

 protected:
  // A page with a line of text above a widget that fills the rest of the page.
  QWidget* AddPage(const char* objectName, const QString& caption, const QString& text, QWidget* content);
  void ShowPage(int index);
  void showEvent(QShowEvent* event) override;

  virtual void NextClick();
  virtual void FinishClick() = 0;

 private:
  QTabWidget* m_pages;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_finish;
  QPushButton* m_cancel;
};

}  // namespace qb::ui
