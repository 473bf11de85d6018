#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace qb::ui {

// Keeps one dialog of a kind for an owner (the data module), so a dialog is made
// on first use and reused for every later showing. A dialog made with a parent
// window dies with that window and is made again when asked for afterwards; one
// without a parent dies with the holder.
class TDialogHolder : public QObject {
  Q_OBJECT
 public:
  explicit TDialogHolder(QObject* owner) : QObject(owner) {}
  ~TDialogHolder() override;

  QPointer<QWidget> Dialog;
};

// The owner's dialog of type T, made by `make` (returning a new T*) the first time.
template <class T, class Make>
T& SharedDialog(QObject& owner, Make make) {
  const QString key = QStringLiteral("dialog:") + QString::fromLatin1(T::staticMetaObject.className());
  auto* holder = owner.findChild<TDialogHolder*>(key, Qt::FindDirectChildrenOnly);
  if (!holder) {
    holder = new TDialogHolder(&owner);
    holder->setObjectName(key);
  }
  if (!holder->Dialog) holder->Dialog = make();
  return *static_cast<T*>(holder->Dialog.data());
}

}  // namespace qb::ui
