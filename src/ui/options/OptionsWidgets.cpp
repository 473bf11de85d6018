/*
 * Builds small widgets for the Options tabs and converts between Qt values and the model's
 * TDateTime and std::string. The number edit gets a key filter that is a child of the edit, so it
 * is deleted together with the edit.
 */
#include "ui/options/OptionsWidgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>
#include <stdexcept>

#include "model/Utils.h"

namespace qb::ui {

namespace {

// Drops typed characters that DigitKeyFilter refuses. Keys without a printable
// character (arrows, Tab, shortcuts) go on as usual.
class DigitKeyFilterObject : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true swallows the key press; anything else goes on to the default handling.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const QString text = static_cast<QKeyEvent*>(event)->text();
      if (text.size() == 1) {
        const char16_t key = text.at(0).unicode();
        // Printable characters and Backspace (8) are checked by DigitKeyFilter; other control
        // characters such as Tab or Enter are never dropped.
        const bool typed = key >= 0x20 || key == 8;
        if (typed && DigitKeyFilter(key) == 0) return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

QSpinBox* NewNumberEdit(QWidget* parent, const char* objectName) {
  auto* edit = new QSpinBox(parent);
  edit->setObjectName(objectName);
  edit->setRange(0, 100);
  edit->setSingleStep(1);
  // Installed on the spin box and on its inner line edit, so a key press is dropped whichever of
  // the two receives it.
  auto* filter = new DigitKeyFilterObject(edit);
  edit->installEventFilter(filter);
  if (QLineEdit* line = edit->findChild<QLineEdit*>()) line->installEventFilter(filter);
  return edit;
}

int32_t NumberFromText(const QSpinBox* edit) {
  const QLineEdit* line = edit->findChild<QLineEdit*>();
  const QString text = line ? line->text() : edit->text();
  bool ok = false;
  // Base-10 parse of the trimmed text: " 15 " gives 15, while "" or "1a" raise.
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) throw std::runtime_error("'" + text.toStdString() + "' is not a valid integer value");
  return value;
}

QDate ToQDate(TDateTime value) {
  int year = 1899, month = 12, day = 30;
  try {
    // A decode that throws leaves the 1899-12-30 defaults, and an invalid result also falls back
    // to that date.
    DecodeDate(value, year, month, day);
  } catch (const std::exception&) {
  }
  QDate date(year, month, day);
  return date.isValid() ? date : QDate(1899, 12, 30);
}

QTime ToQTime(TDateTime value) {
  int hour = 0, minute = 0, second = 0, msec = 0;
  try {
    DecodeTime(value, hour, minute, second, msec);
  } catch (const std::exception&) {
  }
  // Milliseconds are dropped; a failed decode or an invalid time gives midnight.
  QTime time(hour, minute, second);
  return time.isValid() ? time : QTime(0, 0);
}

TDateTime FromQDate(const QDate& date) { return EncodeDate(date.year(), date.month(), date.day()); }

TDateTime FromQTime(const QTime& time) { return EncodeTime(time.hour(), time.minute(), time.second()); }

QLineEdit* AddLabelledEdit(QGridLayout* grid, int row, QWidget* parent, const char* caption, const char* objectName,
                           QLabel** label) {
  auto* l = new QLabel(caption, parent);
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(objectName);
  l->setBuddy(edit);
  grid->addWidget(l, row, 0);
  grid->addWidget(edit, row, 1);
  if (label) *label = l;
  return edit;
}

std::string ToModel(const QString& text) { return text.toStdString(); }

QString FromModel(const std::string& text) { return QString::fromStdString(text); }

}  // namespace qb::ui
