#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/BackupEngine.h"
#include "model/BackupJob.h"
#include "model/DateTime.h"
#include "model/NoticeHost.h"
#include "plugins/PluginApi.h"

namespace qb::test {

class FakeClock : public IClock {
 public:
  explicit FakeClock(TDateTime now = EncodeDateTime(2026, 12, 13, 10, 0, 0)) : now(now) {}
  TDateTime Now() const override { return now; }
  TDateTime now;
};

// Records what the model shows and answers password prompts from a script.
class RecordingNoticeHost : public INoticeHost {
 public:
  RecordingNoticeHost() { SetNoticeHost(this); }
  ~RecordingNoticeHost() override { SetNoticeHost(nullptr); }

  void ShowError(const std::string& text) override { errors.push_back(text); }
  void ShowInfo(const std::string& text) override { infos.push_back(text); }
  bool AskPassword(const std::string& media, std::string& password) override {
    promptedMedia.push_back(media);
    if (answers.empty()) return false;  // cancel
    password = answers.front();
    answers.erase(answers.begin());
    return true;
  }

  std::vector<std::string> errors, infos, promptedMedia;
  std::vector<std::string> answers;  // typed passwords, in order; none left = Cancel
};

// An engine that only records that it was started; the test ends the run.
class FakeEngine : public TCustomBackupEngine {
 public:
  explicit FakeEngine(std::shared_ptr<const TJobSnapshot> snap) : snapshot(std::move(snap)) {}
  void Start() override { started = true; }
  void Cancel() override {}
  bool started = false;
  std::shared_ptr<const TJobSnapshot> snapshot;
};

// Installs a factory making FakeEngines for as long as it lives.
class FakeEngineFactory {
 public:
  FakeEngineFactory() {
    SetEngineFactory([this](TCustomBackupJob&, uint8_t, std::shared_ptr<const TJobSnapshot> snap) {
      auto engine = std::make_shared<FakeEngine>(std::move(snap));
      made.push_back(engine);
      return engine;
    });
  }
  ~FakeEngineFactory() { SetEngineFactory(nullptr); }
  std::vector<std::shared_ptr<FakeEngine>> made;
};

class FakePlugin : public TPlugin {
 public:
  explicit FakePlugin(std::string id) { ID = std::move(id); }
  ~FakePlugin() override = default;
  TPluginBitmap GetBitmap() const override { return {}; }

 protected:
  void FillVirtualFolder(TCustomVirtualFolder&) override {}
};

}  // namespace qb::test
