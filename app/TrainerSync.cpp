#include "app/TrainerSync.h"

#include <unistd.h>

#include "base/ErrorLog.h"
#include "base/SIniFileClass.h"
#include "base/TextConversion.h"
#include "store/StoreEnv.h"
#include "sync/Journal.h"
#include "sync/StoreReplica.h"
#include "teaching/TeachingFlags.h"

namespace quibrel::app {

namespace {

constexpr char kSource[] = "app\\TrainerSync";
constexpr uint32_t kLineProblem = 1;
// Distinct messages kept from being logged twice; a folder that keeps producing new ones (a
// journal growing in damaged pieces) cannot grow the set without bound.
constexpr size_t kMaxRemembered = 256;

std::u16string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return u"computer";
  return ToWide(host);
}

const std::vector<std::string>& FolderComment() {
  static const std::vector<std::string> lines = {
      "; A folder that Syncthing, Nextcloud or another sync program keeps equal between your computers:",
      "; trees, edits and answers are merged through it. Empty: no sync.",
  };
  return lines;
}

}  // namespace

TrainerSync::TrainerSync(DBTeacher& database, TeachingFlags& flags, SyncWakeups& wakeups, Options options)
    : database_(database), flags_(flags), wakeups_(wakeups), options_(std::move(options)) {
  if (options_.device_name.empty()) options_.device_name = HostName();
}

TrainerSync::~TrainerSync() { Stop(); }

std::string TrainerSync::ReadFolder(const std::string& settings_path) {
  try {
    return SIniFileClass(settings_path).GetString(kSyncFolder);
  } catch (...) {
    return {};  // the reader logged why; sync stays off
  }
}

void TrainerSync::Start() {
  Stop();
  status_ = SyncStatus{};
  const std::string folder = ReadFolder(options_.settings_path);
  if (folder.empty()) return;
  status_.folder = folder;
  if (folder.front() != '/') {
    status_.problems.push_back("The sync folder \"" + folder + "\" is not a full path (one starting with /); "
                               "nothing is synced.");
    Log(status_.problems.back());
    return;
  }
  replica_ = std::make_unique<StoreReplica>(database_.store(), options_.data_folder);
  SyncEngine::Options o;
  o.state_folder = options_.data_folder;
  o.sync_folder = folder;
  o.device_name = options_.device_name;
  o.log = [this](const std::string& message) { Log(message); };
  engine_ = std::make_unique<SyncEngine>(StoreEnv::Posix(), *replica_, o);
  own_journal_ = JournalFileName(engine_->device());
  status_.device = engine_->device();
  status_.name = engine_->device_name();
  database_.SetChangeListener(this);
  Schedule(kStartMs);
}

void TrainerSync::Stop() {
  database_.SetChangeListener(nullptr);
  if (watching_) wakeups_.Unwatch();
  if (scheduled_) wakeups_.Cancel();
  watching_ = scheduled_ = false;
  engine_.reset();
  replica_.reset();
}

void TrainerSync::SetFolder(const std::string& folder) {
  SIniFileClass ini(options_.settings_path);
  ini.SetOrAddString(kSyncFolder, folder, FolderComment());
  ini.Save(options_.settings_path);
  Start();
}

void TrainerSync::Schedule(unsigned ms) {
  // The first change of a burst sets the time; later ones ride along.
  if (scheduled_ || !engine_) return;
  scheduled_ = true;
  wakeups_.After(ms, [this] {
    scheduled_ = false;
    Due();
  });
}

void TrainerSync::SyncNow() {
  if (scheduled_) wakeups_.Cancel();
  scheduled_ = false;
  Due();
}

void TrainerSync::MergeNow() {
  if (scheduled_) wakeups_.Cancel();
  scheduled_ = false;
  Merge(true);
}

void TrainerSync::Merge(bool despite_window) {
  if (!engine_) return;
  const bool window = options_.window_open && options_.window_open();
  if (window && !despite_window) return Schedule(kWindowWaitMs);
  // A folder that was missing at the start is watched once it is there.
  if (!watching_)
    watching_ = wakeups_.Watch(status_.folder, [this](const std::string& name) { FolderChanged(name); });
  SyncReport report;
  merging_ = true;
  try {
    report = engine_->Sync();
  } catch (const std::exception& e) {
    report.problems.push_back(std::string("The merge with the other computers stopped: ") + e.what());
    Log(report.problems.back());
  }
  merging_ = false;
  status_.last_merge = std::time(nullptr);
  status_.problems = report.problems;
  if (!report.computers.empty()) status_.computers = report.computers;
  if (!report.store_changed || window) return;
  // The merge selected the current tree again; the lists the worker draws from follow it.
  if (flags_.education_running() && !database_.FollowTaughtTree()) flags_.set_education_running(false);
}

void TrainerSync::FolderChanged(const std::string& name) {
  // Our own appends wake the watch too; only another computer's journal brings news.
  if (name == own_journal_ || !JournalDevice(name)) return;
  Schedule(kGatherMs);
}

void TrainerSync::Answered(int32_t unit_id, bool right) {
  // A unit not yet sent has no id the others know: the next merge sends its count instead.
  if (engine_ && !engine_->RecordAnswer(unit_id, right)) Schedule(kGatherMs);
}

void TrainerSync::UnitsReset(int32_t tree_id) {
  if (engine_ && !engine_->RecordReset(tree_id)) Schedule(kGatherMs);
}

void TrainerSync::Written() {
  // The merge's own write is not news to send.
  if (!merging_) Schedule(kGatherMs);
}

void TrainerSync::Log(const std::string& message) {
  // A folder that stays missing or damaged would otherwise say so at every merge.
  if (logged_.count(message)) return;
  if (logged_.size() >= kMaxRemembered) logged_.clear();
  logged_.insert(message);
  LogErrorOrStderr(kSource, kLineProblem, message);
}

}  // namespace quibrel::app
