/*
 * Tests how TBackupManager::LoadBackup imports sessions from a media file. ImportFixture installs
 * the backup media factory, builds a manager with its own data folder, and writes session folders,
 * each with an optional .session XML document, into one media file. ChoosingHost registers itself
 * as the notice host and records which jobs and session IDs LoadBackup offers. It then either
 * accepts them all or cancels. The tests cover a job the manager doesn't know, one it already has,
 * and a folder without a document.
 */
#include <gtest/gtest.h>

#include "engine/media/BackupMedia.h"
#include "model/BackupManager.h"
#include "model/NoticeHost.h"
#include "support/TempDir.h"

namespace qb {
namespace {

// Offers what LoadBackup found and picks sessions by position.
class ChoosingHost : public INoticeHost {
 public:
  // Registered only while it exists; the destructor sets the notice host back to null.
  ChoosingHost() { SetNoticeHost(this); }
  ~ChoosingHost() override { SetNoticeHost(nullptr); }
  void ShowError(const std::string&) override {}
  void ShowInfo(const std::string&) override {}
  bool AskPassword(const std::string&, std::string&) override { return false; }
  // Records every offered job and its session IDs before deciding, so a cancelled call still shows
  // what was offered.
  bool ChooseSessions(const std::vector<TCustomBackupJob*>& jobs, std::vector<TCustomBackupSession*>& chosen) override {
    // Cleared on each call, so only the latest LoadBackup is visible.
    offered.clear();
    for (auto* job : jobs) {
      std::vector<std::string> ids;
      for (auto& s : job->Sessions) ids.push_back(s->ID);
      offered.push_back({job->ID, ids});
    }
    if (cancel) return false;
    // Picks every session of every offered job.
    for (auto* job : jobs)
      for (auto& s : job->Sessions) chosen.push_back(s.get());
    return true;
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> offered;
  bool cancel = false;
};

struct ImportFixture {
  // The factory is installed before the manager is built. The destructor resets it to null so
  // later tests start without it.
  ImportFixture() {
    InstallBackupMediaFactory();
    TManagerOptions options;
    options.DataDir = dir / "data";
    manager = std::make_unique<TBackupManager>(options);
    mediaFile = (dir / "m.qvd").string();
  }
  ~ImportFixture() { SetMediaFactory(nullptr); }

  // Stores the session document of `session` (and its folder) in the media file.
  void Store(const TBackupJob& job, const TCustomBackupSession* session, bool withDocument = true) {
    // Each Store opens the same file in append mode, so it adds to sessions already written.
    TBackupMedia media(manager.get(), mediaFile);
    // Its address is passed as the same handle to every media call below.
    const int writer = 0;
    media.Open(&writer, TSFSCompressionLevel::sfsNone, TMediaHandle::mhAppend);
    // The folder named after the session ID is created even when no document is written.
    EXPECT_TRUE(media.ForceFolder(&writer, session->ID));
    if (withDocument) {
      TXmlDocument doc;
      // The document has the form Configuration/Jobs/Item, holding only the given session.
      TXmlElement item = AddChild(AddChild(doc.AddDocumentElement("Configuration"), "Jobs"), "Item");
      job.SaveToXML(item, session);
      // The document is named after the session ID with a .session suffix.
      media.WriteStream(&writer, session->ID + ".session", doc.SaveToString());
    }
    media.Release(&writer);
    media.Close(&writer);
  }

  test::TempDir dir;
  std::unique_ptr<TBackupManager> manager;
  std::string mediaFile;
};

// The job ID is unknown to the manager. Both sessions are offered under one job and become a new
// job with the stored ID and name. The job's media name is the file it was loaded from, each
// session points back to the new job, and its scheduler is off.
TEST(Import, SessionsOfAnUnknownJobBecomeOneJob) {
  ImportFixture f;
  ChoosingHost host;
  TBackupJob job;
  job.Name = "Docs";
  auto* s1 = job.NewSession();
  auto* s2 = job.NewSession();
  f.Store(job, s1);
  f.Store(job, s2);
  f.manager->LoadBackup(f.mediaFile);
  ASSERT_EQ(host.offered.size(), 1u);
  EXPECT_EQ(host.offered[0].second.size(), 2u);
  ASSERT_EQ(f.manager->Jobs.size(), 1u);
  TCustomBackupJob& imported = *f.manager->Jobs[0];
  EXPECT_EQ(imported.ID, job.ID);
  EXPECT_EQ(imported.Name, "Docs");
  EXPECT_EQ(imported.MediaFileName, f.mediaFile);
  ASSERT_EQ(imported.Sessions.size(), 2u);
  for (auto& s : imported.Sessions) EXPECT_EQ(s->ParentJob, &imported);
  EXPECT_FALSE(imported.Scheduler().Enabled());
}

// The job ID is already known. The session joins the existing job and takes the loaded file as its
// media name, while the job keeps its own.
TEST(Import, KnownJobGainsTheSessionAndKeepsItsMediaName) {
  ImportFixture f;
  ChoosingHost host;
  TCustomBackupJob* known = f.manager->NewJob();
  known->MediaFileName = "/elsewhere/original.qvd";
  TBackupJob copy;
  copy.ID = known->ID;
  auto* s = copy.NewSession();
  f.Store(copy, s);
  f.manager->LoadBackup(f.mediaFile);
  ASSERT_EQ(f.manager->Jobs.size(), 1u);
  ASSERT_EQ(known->Sessions.size(), 1u);
  EXPECT_EQ(known->Sessions[0]->ID, s->ID);
  EXPECT_EQ(known->Sessions[0]->MediaFileName, f.mediaFile);
  EXPECT_EQ(known->Sessions[0]->ParentJob, known);
  EXPECT_EQ(known->MediaFileName, "/elsewhere/original.qvd");
}

// One job is stored while another manager has it as ActiveJob, and a second folder is stored with
// no document. Cancelling merges nothing. Accepting adds the job but keeps this manager's
// ActiveJob.
TEST(Import, FolderWithoutDocumentSelectedMarkAndCancel) {
  ImportFixture f;
  ChoosingHost host;
  TCustomBackupJob* active = f.manager->NewJob();
  f.manager->ActiveJob = active;
  TBackupJob marked;
  marked.Manager = f.manager.get();
  f.manager->ActiveJob = nullptr;
  auto* s = marked.NewSession();
  // Written while `marked` was the active job of some manager: the document says Selected.
  TManagerOptions otherOptions;
  otherOptions.DataDir = f.dir / "other";
  TBackupManager other(otherOptions);
  marked.Manager = &other;
  other.ActiveJob = &marked;
  f.Store(marked, s);
  marked.Manager = nullptr;
  f.manager->ActiveJob = active;
  TBackupJob orphan;
  f.Store(orphan, orphan.NewSession(), /*withDocument=*/false);

  host.cancel = true;
  f.manager->LoadBackup(f.mediaFile);
  ASSERT_EQ(host.offered.size(), 1u);  // the folder without a document is listed nowhere
  EXPECT_EQ(host.offered[0].first, marked.ID);
  EXPECT_EQ(f.manager->Jobs.size(), 1u);  // cancelled: nothing merged

  host.cancel = false;
  f.manager->LoadBackup(f.mediaFile);
  EXPECT_EQ(f.manager->Jobs.size(), 2u);
  // The imported document says Selected, yet ActiveJob stays on the job set before the import.
  EXPECT_EQ(f.manager->ActiveJob, active);
}

}  // namespace
}  // namespace qb
