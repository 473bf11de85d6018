// Desktop notifications through a real D-Bus daemon started for the test, with
// the notification service played by an object of the test on its own connection.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>
#include <vector>

#include "ui/DesktopNotifier.h"

using namespace qb::ui;

namespace {

// org.freedesktop.Notifications as far as Notify goes: it keeps what it was given.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct Call {
    QString app, summary, body;
  };
  std::vector<Call> Calls;

 public slots:
  uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int timeout) {
    Q_UNUSED(replacesId);
    Q_UNUSED(icon);
    Q_UNUSED(actions);
    Q_UNUSED(hints);
    Q_UNUSED(timeout);
    Calls.push_back({app, summary, body});
    return static_cast<uint>(Calls.size());
  }
};

struct Shown {
  TDesktopNotifier::TWay way;
  QString title, text;
};

}  // namespace

class DesktopNotifierTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    const QString daemon = QStandardPaths::findExecutable("dbus-daemon");
    if (daemon.isEmpty()) QFAIL("dbus-daemon is missing: install the Debian package dbus-daemon");
    m_bus.start(daemon, {"--session", "--nofork", "--print-address=1"});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    QVERIFY(!m_address.isEmpty());
  }
  void cleanupTestCase() {
    QDBusConnection::disconnectFromBus("service");
    QDBusConnection::disconnectFromBus("client");
    if (m_bus.state() != QProcess::NotRunning) {
      m_bus.terminate();
      m_bus.waitForFinished();
    }
  }

  // With the service on the bus, the notification goes there and the tray shows
  // nothing; once the service is gone (the name stays but nothing answers the
  // call), the tray icon takes it; without a tray icon it is not shown.
  void ServiceFirstThenTheTray() {
    QDBusConnection service = QDBusConnection::connectToBus(m_address, "service");
    QDBusConnection client = QDBusConnection::connectToBus(m_address, "client");
    QVERIFY(service.isConnected());
    QVERIFY(client.isConnected());
    NotificationService notifications;
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &notifications, QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));

    QSystemTrayIcon tray;
    TDesktopNotifier notifier;
    notifier.SetBusConnection("client");
    notifier.SetTrayIcon(&tray);
    std::vector<Shown> shown;
    connect(&notifier, &TDesktopNotifier::Shown, this,
            [&](TDesktopNotifier::TWay way, const QString& title, const QString& text) {
              shown.push_back({way, title, text});
            });

    notifier.Notify("Quillbay", "Backup job \"A\" ended with errors. See the report.");
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), size_t(1), 10000);
    QCOMPARE(shown[0].way, TDesktopNotifier::TWay::Service);
    QCOMPARE(notifications.Calls.size(), size_t(1));
    QCOMPARE(notifications.Calls[0].app, QString("Quillbay"));
    QCOMPARE(notifications.Calls[0].summary, QString("Quillbay"));
    QCOMPARE(notifications.Calls[0].body, QString("Backup job \"A\" ended with errors. See the report."));

    service.unregisterObject("/org/freedesktop/Notifications");
    notifier.Notify("Quillbay", "second");
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), size_t(2), 10000);
    QCOMPARE(shown[1].way, TDesktopNotifier::TWay::Tray);
    QCOMPARE(shown[1].text, QString("second"));
    QCOMPARE(notifications.Calls.size(), size_t(1));

    service.unregisterService("org.freedesktop.Notifications");
    notifier.SetTrayIcon(nullptr);
    notifier.Notify("Quillbay", "third");
    QCOMPARE(shown.size(), size_t(3));  // decided at once: nothing to wait for
    QCOMPARE(shown[2].way, TDesktopNotifier::TWay::NotShown);
  }

 private:
  QProcess m_bus;
  QString m_address;
};

QTEST_MAIN(DesktopNotifierTest)
#include "DesktopNotifierTest.moc"
