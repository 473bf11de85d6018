#pragma once

// Desktop notifications: short messages the desktop shows while the program may
// sit in the tray with no window open.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

namespace qb::ui {

class IDesktopNotifier {
 public:
  virtual ~IDesktopNotifier() = default;
  // Shows `text` under `title` and returns at once. REQUIRES: GUI thread.
  virtual void Notify(const QString& title, const QString& text) = 0;
};

// Sends each notification to the freedesktop notification service
// (org.freedesktop.Notifications) on the session bus when the service is there
// and accepts it; otherwise, and in builds without Qt D-Bus, it becomes the
// tray icon's message.
//
// REQUIRES: lives on the GUI thread.
class TDesktopNotifier : public QObject, public IDesktopNotifier {
  Q_OBJECT
 public:
  enum class TWay { Service, Tray, NotShown };
  Q_ENUM(TWay)

  explicit TDesktopNotifier(QObject* parent = nullptr);

  // The icon whose message is the fallback; none: nothing is shown without the
  // service. Not owned; may go away at any time.
  void SetTrayIcon(QSystemTrayIcon* tray) { m_tray = tray; }
  // The name of the D-Bus connection the service is looked for on (made with
  // QDBusConnection::connectToBus); empty, the default: the session bus.
  void SetBusConnection(const QString& connectionName) { m_busConnection = connectionName; }

  void Notify(const QString& title, const QString& text) override;

 signals:
  // How a notification reached the desktop. For the service this is known only
  // when it answers, so the signal may come after Notify has returned.
  void Shown(qb::ui::TDesktopNotifier::TWay way, const QString& title, const QString& text);

 private:
  void ShowInTray(const QString& title, const QString& text);

  QPointer<QSystemTrayIcon> m_tray;
  QString m_busConnection;
};

}  // namespace qb::ui
