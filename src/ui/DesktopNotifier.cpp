/*
 * Sends a notification over D-Bus when the freedesktop notification service is registered on the
 * chosen bus. Otherwise it shows the notification as the tray icon's warning message. The route
 * taken is reported through Shown. The D-Bus call is asynchronous, and its reply reaches a watcher
 * parented to the notifier. Only an error reply falls back to the tray, so Shown may arrive after
 * Notify has returned.
 */
#include "ui/DesktopNotifier.h"

#include <QSystemTrayIcon>

#ifdef QB_UI_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#endif

namespace qb::ui {

namespace {

#ifdef QB_UI_HAVE_DBUS
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// How long the desktop shows it: -1 lets the server decide.
constexpr int kServerTimeout = -1;
#endif

}  // namespace

TDesktopNotifier::TDesktopNotifier(QObject* parent) : QObject(parent) {}

void TDesktopNotifier::Notify(const QString& title, const QString& text) {
#ifdef QB_UI_HAVE_DBUS
  QDBusConnection bus = m_busConnection.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(m_busConnection);
  QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
  // Asking the bus daemon first sends a missing service straight to the tray without a failing
  // call; a disconnected bus yields no daemon and the same fallback.
  if (daemon && daemon->isServiceRegistered(QString::fromLatin1(kService)).value()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    call << QStringLiteral("Quillbay") << 0u << QStringLiteral("quillbay") << title << text << QStringList()
         << QVariantMap() << kServerTimeout;
    // Not waited for: the GUI thread goes on; a refusal falls back to the tray.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, title, text](QDBusPendingCallWatcher* w) {
      // deleteLater, because the watcher is still emitting finished when this runs.
      w->deleteLater();
      if (QDBusPendingReply<uint>(*w).isError())
        ShowInTray(title, text);
      else
        emit Shown(TWay::Service, title, text);
    });
    return;
  }
#endif
  ShowInTray(title, text);
}

void TDesktopNotifier::ShowInTray(const QString& title, const QString& text) {
  // The tray pointer becomes null once the icon is destroyed; nothing is shown then, yet Shown
  // still reports NotShown.
  if (!m_tray) {
    emit Shown(TWay::NotShown, title, text);
    return;
  }
  m_tray->showMessage(title, text, QSystemTrayIcon::Warning);
  emit Shown(TWay::Tray, title, text);
}

}  // namespace qb::ui
