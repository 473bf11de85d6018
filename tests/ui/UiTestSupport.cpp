/*
 * Helpers for UI tests. ModalScript polls the top-level widgets every 10 ms and answers the next
 * expected window, found by object name, with a queued action; PressMessageButton and Click build
 * such actions. FakeEngine runs a test script on its own thread, then hands the job's termination
 * to the main thread. FakeEngineFactory installs itself as the engine factory and keeps every
 * engine it makes. On destruction it waits for them all to finish before removing itself. Small
 * file-system helpers follow.
 */
#include "UiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <chrono>

#include "support/WaitFor.h"

namespace qb::uitest {

ModalScript::ModalScript() {
  m_timer.setInterval(10);
  QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
  m_timer.start();
}

ModalScript::~ModalScript() { m_timer.stop(); }

ModalScript& ModalScript::Then(const QString& objectName, Action action) {
  m_steps.push_back({objectName, std::move(action)});
  return *this;
}

void ModalScript::Poll() {
  if (m_steps.empty()) return;
  // Steps are answered strictly in order. A later step's window never matches while an earlier one
  // is pending.
  const Step step = m_steps.front();

  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != step.name || !w->isVisible()) continue;
    QWidget* modal = QApplication::activeModalWidget();
    // A modal window is answered only while it is the active modal widget, so one covered by
    // another modal waits.
    if (w->isModal() && modal != w) continue;
    m_steps.pop_front();
    Seen.push_back(step.name);
    // Acting may open another modal window; this timer must be free to answer it.
    QPointer<QWidget> target = w;
    ++m_pending;
    // The action runs on a later event-loop turn, after Poll returns. The QPointer skips it if the
    // window was deleted in the meantime.
    QTimer::singleShot(0, w, [this, target, action = step.action] {
      --m_pending;
      if (target) action(target);
    });
    return;
  }
}

ModalScript::Action PressMessageButton(int standardButton, std::vector<QString>* texts) {
  return [standardButton, texts](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return;
    if (texts) texts->push_back(box->text());
    // If the box has no such button, it is rejected instead.
    if (QAbstractButton* b = box->button(static_cast<QMessageBox::StandardButton>(standardButton)))
      b->click();
    else
      box->reject();
  };
}

ModalScript::Action Click(const char* name) {
  return [name](QWidget* w) {
    if (auto* b = w->findChild<QAbstractButton*>(name)) b->click();
  };
}

FakeEngine::FakeEngine(IRunHost& host, Script script) : Host(host), m_script(std::move(script)) {
  Run.Progress = std::make_shared<TRunProgress>();
  Run.Cancel = [this] { Cancel(); };
}

FakeEngine::~FakeEngine() {
  if (m_thread.joinable()) m_thread.join();
}

void FakeEngine::Start() {
  Run.Job = Job;
  Run.RunKind = RunKind;
  m_thread = std::thread([this] {
    m_script(*this);
    TCustomBackupJob* job = Job;
    Host.RunOnMainThread([job] { job->EngineTerminated(); });
    // Finished is set only after the termination has been handed to the main thread; the factory's
    // destructor waits on it.
    Finished = true;
  });
}

bool FakeEngine::WaitFor(const std::atomic<bool>& flag) {
  return test::WaitFor([&] { return flag.load(); }, std::chrono::seconds(10));
}

FakeEngineFactory::FakeEngineFactory(IRunHost& host, FakeEngine::Script script) {
  SetEngineFactory([this, &host, script](TCustomBackupJob& job, uint8_t, std::shared_ptr<const TJobSnapshot>) {
    auto engine = std::make_shared<FakeEngine>(host, script);
    Engines.push_back(engine);
    Jobs.push_back(&job);
    return engine;
  });
}

FakeEngineFactory::~FakeEngineFactory() {
  // Aborts the test if an engine has not finished within 10 s, rather than destroying an engine
  // whose thread still runs.
  for (auto& engine : Engines)
    if (!QTest::qWaitFor([&] { return engine->Finished.load(); }, 10000)) std::abort();
  Engines.clear();
  SetEngineFactory(nullptr);
}

bool Exists(const std::filesystem::path& file) {
  std::error_code ec;
  // An error while checking counts as the file not existing.
  return std::filesystem::exists(file, ec);
}

std::vector<std::filesystem::path> FilesStartingWith(const std::filesystem::path& dir, const std::string& prefix) {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(prefix, 0) == 0) found.push_back(entry.path());
  return found;
}

}  // namespace qb::uitest
