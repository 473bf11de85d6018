// The FTP Manager and its session editor, alone and from the Options page.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include "OptionsTestSupport.h"
#include "UiTestSupport.h"
#include "model/Messages.h"
#include "ui/options/FTPManager.h"
#include "ui/options/FTPManagerEditor.h"
#include "ui/pages/OptionsPage.h"

using namespace qb;
using namespace qb::ui;
using namespace qb::uitest;

namespace {

// Tests the FTP Manager dialog and its session editor as TfraOptions owns them. Each slot builds a
// DialogSetup, puts profiles straight into the manager's FTPSessions with AddProfile, calls Fill
// to rebuild the list, then clicks buttons and scripts the modal editor and message boxes with
// ModalScript. FillEditorAndOk and ExpectFilledFrom work as a pair: the first types values made
// from one tag into the editor's controls and presses OK, and the second checks that every session
// field holds those same values, so a control that is not saved or goes to the wrong field fails.
// The last two slots open the manager from the Options page's FTP tab and check what reaches the
// tab and the job.
TFTPManagerSession* AddProfile(TBackupManager& manager, const char* name, const char* server) {
  auto session = std::make_unique<TFTPManagerSession>();
  session->FTPSessionName = name;
  session->FTPServerName = server;
  manager.FTPSessions.push_back(std::move(session));
  return manager.FTPSessions.back().get();
}

// The dialogs as the Options page owns them, on a manager of their own.
struct DialogSetup : ManagerSetup {
  // Must stay declared first: `dialog` and then `list` are initialised from it, in declaration
  // order.
  TfraOptions page;
  TfFTPManager& dialog = page.FtpManager();
  QTreeWidget* list = Child<QTreeWidget>(&dialog, "lvSessions");

  // The page gets the base's manager at construction. The dialog gets it only in Fill, which also
  // rebuilds the rows, so the tests call Fill again after each change to FTPSessions.
  DialogSetup() { page.SetManager(manager.get()); }
  void Fill() {
    dialog.SetManager(manager.get());
    dialog.Fill();
  }
  QAbstractButton* Button(const char* name) { return Child<QAbstractButton>(&dialog, name); }
  // Edit, Delete and Select must be enabled together. A mismatch aborts the run instead of letting
  // a test look at only one of them.
  bool RowButtonsEnabled() {
    const bool edit = Button("cmdEdit")->isEnabled();
    if (Button("cmdDelete")->isEnabled() != edit || Button("cmdSelect")->isEnabled() != edit)
      qFatal("the three row buttons disagree");
    return edit;
  }
  // Column 0 text of each top-level row, in list order.
  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
    return rows;
  }
};

void SetText(QWidget* w, const char* name, const QString& text) { Child<QLineEdit>(w, name)->setText(text); }

// Editor action: fills the seventeen controls with values made from `tag`, then OK.
ModalScript::Action FillEditorAndOk(QString tag, QString* caption = nullptr) {
  // Every value comes from `tag`. For example, "backup" gives server backup.example.org, user
  // backup-user, directory /backup, port 2121, connection index 1 and proxy on.
  return [tag, caption](QWidget* w) {
    if (caption) *caption = w->windowTitle();
    SetText(w, "ftpSessionNameValue", tag);
    SetText(w, "ftpServerValue", tag + ".example.org");
    SetText(w, "ftpUserValue", tag + "-user");
    SetText(w, "ftpPasswordValue", tag + "-password");
    SetText(w, "ftpPortValue", "2121");
    SetText(w, "ftpDirValue", "/" + tag);
    Child<QComboBox>(w, "ftpConnectionValue")->setCurrentIndex(1);
    Child<QCheckBox>(w, "enableProxy")->setChecked(true);
    SetText(w, "proxyServerValue", tag + "-proxy");
    SetText(w, "proxyUserValue", tag + "-proxyuser");
    SetText(w, "proxyPasswordValue", tag + "-proxypassword");
    SetText(w, "remoteEndpointValue", "https://" + tag + ".store.example.org:9000");
    SetText(w, "remoteRegionValue", tag + "-region");
    SetText(w, "remoteKeyFileValue", "/keys/" + tag + "_ed25519");
    SetText(w, "remoteKnownHostsValue", "/keys/" + tag + "_known_hosts");
    SetText(w, "remoteCaFileValue", "/keys/" + tag + "-ca.pem");
    // The limit is the tag length times 100: "backup" gives 600, "renamed" 700 and "added" 500,
    // all below the spin box maximum of 1024*1024.
    Child<QSpinBox>(w, "uploadLimitValue")->setValue(int(tag.size()) * 100);
    Child<QAbstractButton>(w, "cmdOK")->click();
  };
}

// Compares each field that FillEditorAndOk sets. The port is compared as a string and the limit as
// int32_t, to match the session's field types.
void ExpectFilledFrom(const TFTPManagerSession& s, const std::string& tag) {
  QCOMPARE(s.FTPSessionName, tag);
  QCOMPARE(s.FTPServerName, tag + ".example.org");
  QCOMPARE(s.FTPUserName, tag + "-user");
  QCOMPARE(s.FTPPassword, tag + "-password");
  QCOMPARE(s.FTPPort, std::string("2121"));
  QCOMPARE(s.FTPDirectory, "/" + tag);
  QCOMPARE(s.FTPConnectionType, 1);
  QVERIFY(s.ProxyEnabled);
  QCOMPARE(s.ProxyServerName, tag + "-proxy");
  QCOMPARE(s.ProxyUserName, tag + "-proxyuser");
  QCOMPARE(s.ProxyPassword, tag + "-proxypassword");
  QCOMPARE(s.RemoteEndpoint, "https://" + tag + ".store.example.org:9000");
  QCOMPARE(s.RemoteRegion, tag + "-region");
  QCOMPARE(s.RemoteKeyFile, "/keys/" + tag + "_ed25519");
  QCOMPARE(s.RemoteKnownHosts, "/keys/" + tag + "_known_hosts");
  QCOMPARE(s.RemoteCaFile, "/keys/" + tag + "-ca.pem");
  QCOMPARE(s.UploadLimitKiB, int32_t(tag.size()) * 100);
}

}  // namespace

class FtpManagerTest : public QObject {
  Q_OBJECT

 private slots:
  // With no profiles, the row buttons are off while Add and Cancel are on. After Fill with two
  // profiles, the first row is selected. Clearing the selection turns the buttons off, and
  // selecting row 1 makes SelectedSession return Home's pointer.
  void ListShowsProfilesAndRowButtonsFollowTheSelection() {
    DialogSetup s;
    QCOMPARE(s.dialog.windowTitle(), QString("FTP Manager"));
    QCOMPARE(s.list->headerItem()->text(0), QString("Sessions"));
    s.Fill();
    QCOMPARE(s.list->topLevelItemCount(), 0);
    QVERIFY(!s.RowButtonsEnabled());
    QVERIFY(s.Button("cmdAdd")->isEnabled());
    QVERIFY(s.Button("cmdCancel")->isEnabled());
    QCOMPARE(s.dialog.SelectedSession(), nullptr);

    AddProfile(*s.manager, "Office", "office.example.org");
    TFTPManagerSession* home = AddProfile(*s.manager, "Home", "home.example.org");
    s.Fill();
    QCOMPARE(s.Rows(), (QStringList{"Office", "Home"}));
    QVERIFY(s.list->topLevelItem(0)->isSelected());
    QVERIFY(s.RowButtonsEnabled());
    s.list->clearSelection();
    QVERIFY(!s.RowButtonsEnabled());
    s.list->topLevelItem(1)->setSelected(true);
    QVERIFY(s.RowButtonsEnabled());
    QCOMPARE(s.dialog.SelectedSession(), home);
  }

  // Cancel in the Add editor adds nothing; OK appends the profile last, shows its row last and
  // selects it.
  void AddAppendsTheProfileAndSelectsIt() {
    DialogSetup s;
    AddProfile(*s.manager, "Office", "office.example.org");
    s.Fill();
    QString caption;
    {
      ModalScript script;
      script.Then("fFTPManagerEditor", [&caption](QWidget* w) {
        // A new profile starts with the defaults.
        caption = w->windowTitle();
        // A wrong default aborts the whole run from inside the script action.
        if (Child<QLineEdit>(w, "ftpPortValue")->text() != "21") qFatal("port default");
        Child<QAbstractButton>(w, "cmdCancel")->click();
      });
      s.Button("cmdAdd")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(caption, QString("Add Session"));
    // Still one profile, so Cancel kept the new one out.
    QCOMPARE(s.manager->FTPSessions.size(), size_t(1));
    {
      ModalScript script;
      script.Then("fFTPManagerEditor", FillEditorAndOk("backup"));
      s.Button("cmdAdd")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(s.manager->FTPSessions.size(), size_t(2));
    ExpectFilledFrom(*s.manager->FTPSessions[1], "backup");
    QCOMPARE(s.Rows(), (QStringList{"Office", "backup"}));
    QVERIFY(s.list->topLevelItem(1)->isSelected());
    QCOMPARE(s.dialog.SelectedSession(), s.manager->FTPSessions[1].get());
  }

  // Only row 1 is selected, so Edit opens Home. Since its ProxyEnabled was cleared, the editor
  // should open with Home's server and the proxy fields disabled.
  void EditRenamesTheRowAndCancelChangesNothing() {
    DialogSetup s;
    AddProfile(*s.manager, "Office", "office.example.org");
    TFTPManagerSession* home = AddProfile(*s.manager, "Home", "home.example.org");
    home->ProxyEnabled = false;
    s.Fill();
    s.list->topLevelItem(1)->setSelected(true);
    s.list->topLevelItem(0)->setSelected(false);
    QString caption;
    bool proxyEditsOff = false;
    {
      ModalScript script;
      script.Then("fFTPManagerEditor", [&](QWidget* w) {
        caption = w->windowTitle();
        // Reads the editor's starting state before FillEditorAndOk overwrites it. The result goes
        // out through proxyEditsOff because the lambda runs inside the click.
        proxyEditsOff = !Child<QLineEdit>(w, "proxyServerValue")->isEnabled() &&
                        Child<QLineEdit>(w, "ftpServerValue")->text() == "home.example.org";
        FillEditorAndOk("renamed")(w);
      });
      s.Button("cmdEdit")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(caption, QString("Edit Session"));
    QVERIFY(proxyEditsOff);
    QCOMPARE(s.Rows(), (QStringList{"Office", "renamed"}));
    // Edit changes the profile in place: the `home` pointer taken before shows the new values, and
    // the count stays at two.
    ExpectFilledFrom(*home, "renamed");
    QCOMPARE(s.manager->FTPSessions.size(), size_t(2));

    // A double-click edits too; Cancel keeps the profile as it was.
    {
      ModalScript script;
      script.Then("fFTPManagerEditor", [](QWidget* w) {
        SetText(w, "ftpSessionNameValue", "dropped");
        SetText(w, "ftpServerValue", "dropped");
        SetText(w, "remoteRegionValue", "dropped");
        Child<QSpinBox>(w, "uploadLimitValue")->setValue(1);
        Child<QAbstractButton>(w, "cmdCancel")->click();
      });
      // Emitting itemDoubleClicked acts as a real double-click on row 1.
      emit s.list->itemDoubleClicked(s.list->topLevelItem(1), 0);
      QVERIFY(script.Done());
    }
    // Name, server, region and limit were typed before Cancel, yet the profile and its row keep
    // the earlier values.
    ExpectFilledFrom(*home, "renamed");
    QCOMPARE(s.Rows(), (QStringList{"Office", "renamed"}));
  }

  // Answering No keeps the profile and its row. Yes removes it, empties the list and turns the row
  // buttons off. Texts from both boxes go into one vector, but only the first is compared.
  void DeleteAsksFirst() {
    DialogSetup s;
    AddProfile(*s.manager, "Office", "office.example.org");
    s.Fill();
    std::vector<QString> texts;
    {
      ModalScript script;
      script.Then("MessageBox", PressMessageButton(QMessageBox::No, &texts));
      s.Button("cmdDelete")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(texts, std::vector<QString>{"Are you sure you want to delete the selected session?"});
    QCOMPARE(s.manager->FTPSessions.size(), size_t(1));
    QCOMPARE(s.Rows(), QStringList{"Office"});
    {
      ModalScript script;
      script.Then("MessageBox", PressMessageButton(QMessageBox::Yes, &texts));
      s.Button("cmdDelete")->click();
      QVERIFY(script.Done());
    }
    QVERIFY(s.manager->FTPSessions.empty());
    QCOMPARE(s.list->topLevelItemCount(), 0);
    QVERIFY(!s.RowButtonsEnabled());
  }

  // Only the FTP password is masked; the proxy password shows as typed. Unchecking Enable Proxy
  // Use turns off the three proxy fields but not the server field.
  void EditorMasksTheFtpPasswordAndEnablesProxyFields() {
    DialogSetup s;
    TfFTPManagerEditor& editor = s.page.FtpManagerEditor();
    TFTPManagerSession session;
    session.ProxyEnabled = true;
    editor.LoadSession(&session);
    QCOMPARE(Child<QLineEdit>(&editor, "ftpPasswordValue")->echoMode(), QLineEdit::Password);
    QCOMPARE(Child<QLineEdit>(&editor, "proxyPasswordValue")->echoMode(), QLineEdit::Normal);
    auto* proxy = Child<QCheckBox>(&editor, "enableProxy");
    QCOMPARE(proxy->text(), QString("Enable Proxy Use"));
    for (const char* name : {"proxyServerValue", "proxyUserValue", "proxyPasswordValue"})
      QVERIFY(Child<QLineEdit>(&editor, name)->isEnabled());
    proxy->setChecked(false);
    for (const char* name : {"proxyServerValue", "proxyUserValue", "proxyPasswordValue"})
      QVERIFY(!Child<QLineEdit>(&editor, name)->isEnabled());
    QVERIFY(Child<QLineEdit>(&editor, "ftpServerValue")->isEnabled());
    // The server field names the addresses it takes; a limit of 0 reads as none.
    const QString tip = Child<QLineEdit>(&editor, "ftpServerValue")->toolTip();
    // Each listed scheme must appear in the server field's tool tip.
    for (const char* form : {"ftps://", "sftp://", "https://", "s3://", "file:///"}) QVERIFY2(tip.contains(form), form);
    // Called before `session`, a local, goes out of scope; the next slot does the same on each
    // pass.
    editor.LoadSession(nullptr);
  }

  // The editor offers 0 ("No limit") to 1 GiB/s; a larger limit set with
  // quillbay-cli survives an edit unchanged.
  void UploadLimitSurvivesTheEditor() {
    DialogSetup s;
    TfFTPManagerEditor& editor = s.page.FtpManagerEditor();
    auto* limit = Child<QSpinBox>(&editor, "uploadLimitValue");
    // The values run 0, 1, 1048576 (the maximum), 5000000 (above it), then 0 again after the large
    // one. Each must show as text, with "No limit" for 0, and come back unchanged after OK, even
    // when it exceeds the maximum checked below.
    for (int32_t kib : {0, 1, 1024 * 1024, 5'000'000, 0}) {
      TFTPManagerSession session;
      session.UploadLimitKiB = kib;
      editor.LoadSession(&session);
      QCOMPARE(limit->text(), kib == 0 ? QString("No limit") : QString::number(kib));
      Child<QAbstractButton>(&editor, "cmdOK")->click();
      QCOMPARE(session.UploadLimitKiB, kib);
      editor.LoadSession(nullptr);
    }
    QCOMPARE(limit->maximum(), 1024 * 1024);
  }

  // The profile differs from the job in every FTP field. Select fills the FTP tab from the
  // profile, and the job keeps job.example.org until Save writes the tab into it.
  void SelectFillsTheOptionsPagesFtpTab() {
    DialogSetup s;
    TCustomBackupJob* job = s.manager->NewJob();
    job->FTPServerName = "job.example.org";
    s.manager->ActiveJob = job;
    TFTPManagerSession* profile = AddProfile(*s.manager, "Profile", "profile.example.org");
    profile->FTPUserName = "puser";
    profile->FTPPassword = "ppass";
    profile->FTPPort = "990";
    profile->FTPDirectory = "/p";
    profile->FTPConnectionType = 1;
    profile->ProxyEnabled = true;
    profile->ProxyServerName = "pproxy";
    profile->ProxyUserName = "pproxyuser";
    profile->ProxyPassword = "pproxypass";
    profile->RemoteEndpoint = "https://minio.example.org:9000";
    profile->RemoteRegion = "eu-central-1";
    profile->RemoteKeyFile = "/keys/id_ed25519";
    profile->RemoteKnownHosts = "/keys/known_hosts";
    profile->RemoteCaFile = "/keys/ca.pem";
    profile->UploadLimitKiB = 2048;
    s.page.LoadOptions();
    QWidget* tab = Child<QWidget>(s.page.Tabs(), "tsFTP");
    // The proxy fields start disabled for the new job and turn on once the selected profile's
    // proxy setting is loaded.
    QVERIFY(!Child<QLineEdit>(tab, "proxyServerValue")->isEnabled());
    {
      ModalScript script;
      // Fill selects the first row, so Select picks the only profile.
      script.Then("fFTPManager", Click("cmdSelect"));
      Child<QAbstractButton>(tab, "cmdFTPManager")->click();
      QVERIFY(script.Done());
    }
    auto text = [&](const char* name) { return Child<QLineEdit>(tab, name)->text(); };
    QCOMPARE(text("ftpServerValue"), QString("profile.example.org"));
    QCOMPARE(text("ftpUserValue"), QString("puser"));
    QCOMPARE(text("ftpPasswordValue"), QString("ppass"));
    QCOMPARE(text("ftpPortValue"), QString("990"));
    QCOMPARE(text("ftpDirValue"), QString("/p"));
    QCOMPARE(Child<QComboBox>(tab, "ftpConnectionValue")->currentIndex(), 1);
    QVERIFY(Child<QCheckBox>(tab, "enableProxy")->isChecked());
    QVERIFY(Child<QLineEdit>(tab, "proxyServerValue")->isEnabled());
    QCOMPARE(text("proxyServerValue"), QString("pproxy"));
    QCOMPARE(text("proxyUserValue"), QString("pproxyuser"));
    QCOMPARE(text("proxyPasswordValue"), QString("pproxypass"));
    QCOMPARE(text("remoteEndpointValue"), QString("https://minio.example.org:9000"));
    QCOMPARE(text("remoteRegionValue"), QString("eu-central-1"));
    QCOMPARE(text("remoteKeyFileValue"), QString("/keys/id_ed25519"));
    QCOMPARE(text("remoteKnownHostsValue"), QString("/keys/known_hosts"));
    QCOMPARE(text("remoteCaFileValue"), QString("/keys/ca.pem"));
    QCOMPARE(Child<QSpinBox>(tab, "uploadLimitValue")->value(), 2048);
    // The job changes only when the page is saved.
    QCOMPARE(job->FTPServerName, std::string("job.example.org"));
    Child<QPushButton>(&s.page, "cmdSave")->click();
    QCOMPARE(job->FTPServerName, std::string("profile.example.org"));
    QCOMPARE(job->ProxyPassword, std::string("pproxypass"));
    QCOMPARE(job->RemoteKnownHosts, std::string("/keys/known_hosts"));
    QCOMPARE(job->UploadLimitKiB, 2048);
  }

  // Add then Cancel in the manager: the added profile stays in FTPSessions, but the FTP tab keeps
  // the job's server because nothing was selected.
  void AddThenCancelKeepsTheProfileAndTheFtpTab() {
    DialogSetup s;
    TCustomBackupJob* job = s.manager->NewJob();
    job->FTPServerName = "job.example.org";
    s.manager->ActiveJob = job;
    s.page.LoadOptions();
    QWidget* tab = Child<QWidget>(s.page.Tabs(), "tsFTP");
    {
      ModalScript script;
      script.Then("fFTPManager", Click("cmdAdd"))
          .Then("fFTPManagerEditor", FillEditorAndOk("added"))
          .Then("fFTPManager", Click("cmdCancel"));
      Child<QAbstractButton>(tab, "cmdFTPManager")->click();
      QVERIFY(script.Done());
    }
    QCOMPARE(s.manager->FTPSessions.size(), size_t(1));
    ExpectFilledFrom(*s.manager->FTPSessions[0], "added");
    QCOMPARE(Child<QLineEdit>(tab, "ftpServerValue")->text(), QString("job.example.org"));
    // Shown again, the list has the profile.
    {
      ModalScript script;
      QStringList rows;
      // Rows are read inside the script because the manager is modal and is gone once Cancel
      // closes it.
      script.Then("fFTPManager", [&rows](QWidget* w) {
        auto* list = Child<QTreeWidget>(w, "lvSessions");
        for (int i = 0; i < list->topLevelItemCount(); ++i) rows << list->topLevelItem(i)->text(0);
        Child<QAbstractButton>(w, "cmdCancel")->click();
      });
      Child<QAbstractButton>(tab, "cmdFTPManager")->click();
      QVERIFY(script.Done());
      QCOMPARE(rows, QStringList{"added"});
    }
  }
};

QTEST_MAIN(FtpManagerTest)
#include "FtpManagerTest.moc"
