#include "store/StoreBackups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "base/ErrorLog.h"
#include "base/Errors.h"
#include "base/FileContents.h"
#include "base/Refusal.h"
#include "store/StoreCheck.h"
#include "store/StoreFormat.h"

namespace quibrel {

namespace {

constexpr char kSource[] = "secondary\\StoreBackups\\StoreBackups";
enum : uint32_t { kLineCopy = 100, kLineRestore = 200, kLineName = 210, kLinePrune = 300 };

constexpr char kPrefix[] = "knowledge-";
constexpr char kRepairPrefix[] = "knowledge-before-repair-";
constexpr size_t kTimeLength = 17;  // YYYY-MM-DD-HHMMSS

[[noreturn]] void Fail(uint32_t line, const std::string& message) { RaiseMessage(kSource, line, message); }

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Weeks start on Monday; 1970-01-01 was a Thursday.
int64_t WeekOf(int64_t day) {
  const int64_t shifted = day + 3;  // Monday 1969-12-29 is day -3
  return shifted >= 0 ? shifted / 7 : (shifted - 6) / 7;
}

bool TwoDigits(const std::string& s, size_t at, int* v) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

bool ParseTime(const std::string& s, BackupTime* t) {
  if (s.size() != kTimeLength || s[4] != '-' || s[7] != '-' || s[10] != '-') return false;
  int c = 0, y = 0;
  if (!TwoDigits(s, 0, &c) || !TwoDigits(s, 2, &y)) return false;
  t->year = c * 100 + y;
  if (!TwoDigits(s, 5, &t->month) || !TwoDigits(s, 8, &t->day) || !TwoDigits(s, 11, &t->hour) ||
      !TwoDigits(s, 13, &t->minute) || !TwoDigits(s, 15, &t->second))
    return false;
  return t->year >= 1970 && t->month >= 1 && t->month <= 12 && t->day >= 1 &&
         t->day <= DaysInMonth(t->year, t->month) && t->hour < 24 && t->minute < 60 && t->second < 60;
}

std::string TimeText(const BackupTime& t) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  return text;
}

// Entries of a folder (not "." or ".."), each with its lstat; empty when it cannot be read.
std::vector<std::pair<std::string, struct stat>> Entries(const std::string& folder) {
  std::vector<std::pair<std::string, struct stat>> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((folder + "/" + name).c_str(), &st) == 0) out.emplace_back(name, st);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

bool IsLockName(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, "lock") == 0;
}

// relative path -> (size, modification time in ns) of every regular file under `folder`.
using Fingerprint = std::map<std::string, std::pair<int64_t, int64_t>>;
void Collect(const std::string& folder, const std::string& relative, bool top, Fingerprint* out) {
  for (const auto& [name, st] : Entries(folder)) {
    if (S_ISDIR(st.st_mode)) {
      Collect(folder + "/" + name, relative + name + "/", false, out);
    } else if (S_ISREG(st.st_mode) && !(top && (IsLockName(name) || name == kBackupVerdictFile))) {
      (*out)[relative + name] = {static_cast<int64_t>(st.st_size),
                                 static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
  }
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The message for an env failure `error` on `path`.
std::string Why(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

// The system refused: the user is told the system's reason and to free space or check the disk.
[[noreturn]] void FailWhy(uint32_t line, const std::string& what, const std::string& path, int error) {
  RaiseRefusal(kSource, line, Refusal::Kind::kCannotWrite, Why(what, path, error), error);
}

void CopyInto(StoreEnv& env, const std::string& source, const std::string& destination, bool top, bool skip_locks) {
  if (const int error = env.MakeFolder(destination); error != 0) FailWhy(kLineCopy, "Can't create", destination, error);
  for (const auto& [name, st] : Entries(source)) {
    const std::string from = source + "/" + name, to = destination + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      CopyInto(env, from, to, false, skip_locks);
    } else if (S_ISREG(st.st_mode) && !(top && ((skip_locks && IsLockName(name)) || name == kBackupVerdictFile))) {
      if (const int error = env.CopyFile(from, to); error != 0) FailWhy(kLineCopy, "Can't copy", from, error);
    }
  }
}

// Makes every file and folder under `folder` (the folder itself last) durable.
void FlushTree(StoreEnv& env, const std::string& folder) {
  for (const auto& [name, st] : Entries(folder)) {
    const std::string path = folder + "/" + name;
    if (S_ISDIR(st.st_mode)) {
      FlushTree(env, path);
    } else if (S_ISREG(st.st_mode)) {
      std::unique_ptr<StoreFile> file;
      int error = env.Open(path, StoreEnv::kRead | StoreEnv::kNoFollow, &file);
      if (error == 0) error = file->Sync();
      if (error != 0) FailWhy(kLineCopy, "Can't flush", path, error);
    }
  }
  if (const int error = env.SyncFolder(folder); error != 0) FailWhy(kLineCopy, "Can't flush", folder, error);
}

std::string VerdictText(const BackupVerdict& v) {
  return std::string(v.sound ? "sound " : "damaged ") + std::to_string(v.trees) + " " + std::to_string(v.units) + "\n";
}

BackupVerdict ReadVerdict(const std::string& copy) {
  BackupVerdict v;
  std::string bytes;
  if (ReadFileBytes(copy + "/" + kBackupVerdictFile, 128, bytes) != ReadStatus::kOk) return v;
  char word[16] = {};
  unsigned long long trees = 0, units = 0;
  if (std::sscanf(bytes.c_str(), "%15s %llu %llu", word, &trees, &units) != 3) return v;
  const std::string kind = word;
  if (kind != "sound" && kind != "damaged") return v;
  v.known = true;
  v.sound = kind == "sound";
  v.trees = trees;
  v.units = units;
  return v;
}

BackupVerdict CheckCopy(const std::string& copy) {
  KnowledgeCounts counts;
  BackupVerdict v;
  v.sound = CheckKnowledgeFolder(copy, &counts).empty();
  v.known = true;
  v.trees = counts.trees;
  v.units = counts.units;
  return v;
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool BackupTime::operator<(const BackupTime& o) const {
  return std::tie(year, month, day, hour, minute, second) <
         std::tie(o.year, o.month, o.day, o.hour, o.minute, o.second);
}
bool BackupTime::operator==(const BackupTime& o) const { return !(*this < o) && !(o < *this); }

namespace {

// The rule over the copies `among` (indexes into `times`), marking `keep`.
void KeepByDaysAndWeeks(const std::vector<BackupTime>& times, std::vector<size_t> among, std::vector<bool>* keep) {
  // Newest first; equal times keep their given order.
  std::stable_sort(among.begin(), among.end(), [&](size_t a, size_t b) { return times[b] < times[a]; });
  auto day_of = [&](size_t i) { return DaysFromCivil(times[i].year, times[i].month, times[i].day); };
  std::set<int64_t> days, weeks;
  for (size_t i : among) {
    const int64_t day = day_of(i);
    if (days.count(day) || days.size() >= 7) continue;
    days.insert(day);
    (*keep)[i] = true;
  }
  if (days.empty()) return;
  // Weekly copies reach back past the daily days, never into them: a second copy of a day
  // already kept is no older week's copy.
  const int64_t oldest_daily = *days.begin();
  for (size_t i : among) {
    const int64_t day = day_of(i);
    if (day >= oldest_daily) continue;
    const int64_t week = WeekOf(day);
    if (weeks.count(week) || weeks.size() >= 4) continue;
    weeks.insert(week);
    (*keep)[i] = true;
  }
}

}  // namespace

std::vector<bool> KeptBackups(const std::vector<BackupTime>& times, const std::vector<bool>& sound) {
  std::vector<size_t> good, damaged;
  for (size_t i = 0; i < times.size(); ++i) (i < sound.size() && !sound[i] ? damaged : good).push_back(i);
  std::vector<bool> keep(times.size(), false);
  KeepByDaysAndWeeks(times, good, &keep);
  KeepByDaysAndWeeks(times, damaged, &keep);
  return keep;
}

bool ParseBackupName(const std::string& name, BackupEntry* entry) {
  BackupEntry parsed;
  std::string rest;
  if (name.rfind(kRepairPrefix, 0) == 0) {
    parsed.before_repair = true;
    rest = name.substr(sizeof kRepairPrefix - 1);
  } else if (name.rfind(kPrefix, 0) == 0) {
    rest = name.substr(sizeof kPrefix - 1);
  } else {
    return false;
  }
  if (!ParseTime(rest, &parsed.time)) return false;
  parsed.name = name;
  *entry = parsed;
  return true;
}

std::string BackupName(const BackupTime& time, bool before_repair) {
  return (before_repair ? kRepairPrefix : kPrefix) + TimeText(time);
}

BackupTime LocalBackupTime(std::time_t when) {
  struct tm local {};
  ::tzset();
  ::localtime_r(&when, &local);
  BackupTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = std::min(local.tm_sec, 59);
  return t;
}

void CopyStoreFolder(const std::string& source, const std::string& destination, bool skip_locks, StoreEnv& env) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    Fail(kLineCopy, "The store folder " + source + " does not exist");
  try {
    CopyInto(env, Trimmed(source), Trimmed(destination), true, skip_locks);
    FlushTree(env, Trimmed(destination));
    if (const int error = env.SyncFolder(ParentOf(Trimmed(destination))); error != 0)
      FailWhy(kLineCopy, "Can't flush", ParentOf(Trimmed(destination)), error);
  } catch (...) {
    env.RemoveAll(Trimmed(destination));
    throw;
  }
}

StoreBackups::StoreBackups(std::string knowledge_folder, StoreEnv& env)
    : env_(env), knowledge_(Trimmed(std::move(knowledge_folder))) {
  parent_ = ParentOf(knowledge_);
  if (parent_.back() != '/') parent_ += '/';
  backups_ = parent_ + "backups";
}

std::vector<BackupEntry> StoreBackups::List() const {
  std::vector<BackupEntry> list;
  for (const auto& [name, st] : Entries(backups_)) {
    BackupEntry entry;
    if (S_ISDIR(st.st_mode) && ParseBackupName(name, &entry)) list.push_back(entry);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const BackupEntry& a, const BackupEntry& b) { return a.time < b.time; });
  return list;
}

std::vector<BackupEntry> StoreBackups::ListWithVerdicts() const {
  std::vector<BackupEntry> list = List();
  for (BackupEntry& e : list) {
    const std::string copy = backups_ + "/" + e.name;
    e.verdict = ReadVerdict(copy);
    if (e.verdict.known) continue;
    e.verdict = CheckCopy(copy);
    // Noting it is a convenience: a copy on a read-only disk is checked again next time.
    (void)env_.WriteWholeFile(copy + "/" + kBackupVerdictFile, VerdictText(e.verdict));
  }
  return list;
}

std::vector<std::string> StoreBackups::Strangers() const {
  std::vector<std::string> out;
  for (const auto& [name, st] : Entries(backups_)) {
    BackupEntry entry;
    if (name[0] == '.') continue;
    if (!S_ISDIR(st.st_mode) || !ParseBackupName(name, &entry)) out.push_back(name);
  }
  return out;
}

bool StoreBackups::ChangedSinceLastBackup() const {
  std::vector<BackupEntry> list = List();
  if (list.empty()) return true;
  Fingerprint store, copy;
  Collect(knowledge_, "", true, &store);
  Collect(backups_ + "/" + list.back().name, "", true, &copy);
  return store != copy;
}

std::string StoreBackups::CopyTo(const BackupTime& wanted, bool before_repair, bool skip_empty) {
  if (const int error = env_.MakeFolder(backups_); error != 0 && error != EEXIST)
    FailWhy(kLineCopy, "Can't create", backups_, error);
  // A name already taken (two copies in one second) moves to the next free second.
  BackupTime time = wanted;
  std::string name = BackupName(time, before_repair);
  struct stat st {};
  for (int tries = 0; ::lstat((backups_ + "/" + name).c_str(), &st) == 0; ++tries) {
    if (tries > 600) Fail(kLineCopy, "No free backup name near " + name);
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second + 1;
    tm.tm_isdst = -1;
    time = LocalBackupTime(std::mktime(&tm));
    if (!(wanted < time)) {  // mktime went backwards (a clock change): count up by hand
      time = wanted;
      time.second = std::min(59, wanted.second + tries + 1);
    }
    name = BackupName(time, before_repair);
  }
  const std::string temporary = backups_ + "/." + name + ".part";
  env_.RemoveAll(temporary);
  CopyStoreFolder(knowledge_, temporary, true, env_);
  // The copy, not the store, is checked: it cannot change under the check.
  const BackupVerdict verdict = CheckCopy(temporary);
  if (skip_empty && verdict.sound && verdict.trees == 0 && verdict.units == 0) {
    env_.RemoveAll(temporary);
    return {};
  }
  if (const int error = env_.WriteWholeFile(temporary + "/" + kBackupVerdictFile, VerdictText(verdict)); error != 0) {
    env_.RemoveAll(temporary);
    FailWhy(kLineCopy, "Can't write", temporary + "/" + kBackupVerdictFile, error);
  }
  // Under its final name only when whole, and reported taken only once that name is durable.
  const std::string final_path = backups_ + "/" + name;
  int error = env_.Rename(temporary, final_path);
  if (error != 0) {
    env_.RemoveAll(temporary);
    FailWhy(kLineCopy, "Can't rename the backup to", final_path, error);
  }
  if ((error = env_.SyncFolder(backups_)) != 0) FailWhy(kLineCopy, "Can't flush", backups_, error);
  return name;
}

std::string StoreBackups::Take(std::time_t now) { return CopyTo(LocalBackupTime(now), false, false); }

std::string StoreBackups::CopyBeforeRepair(std::time_t now) { return CopyTo(LocalBackupTime(now), true, false); }

bool StoreBackups::ImportPending() const {
  struct stat st {};
  return ::lstat((knowledge_ + "/" + store_format::kIntentFile).c_str(), &st) == 0;
}

std::string StoreBackups::TakeIfChanged(std::time_t now, std::string* why_not) {
  auto skip = [&](const char* why) {
    if (why_not) *why_not = why;
    return std::string();
  };
  if (ImportPending()) return skip("an interrupted import is not undone yet");
  if (!ChangedSinceLastBackup()) return skip("unchanged");
  std::string name = CopyTo(LocalBackupTime(now), false, true);
  if (name.empty()) return skip("the store is empty");
  Prune();
  return name;
}

std::vector<std::string> StoreBackups::Prune() {
  std::vector<BackupEntry> routine;
  for (BackupEntry& e : ListWithVerdicts())
    if (!e.before_repair) routine.push_back(e);
  std::vector<BackupTime> times;
  std::vector<bool> sound;
  for (const BackupEntry& e : routine) {
    times.push_back(e.time);
    sound.push_back(e.verdict.sound);
  }
  const std::vector<bool> keep = KeptBackups(times, sound);
  std::vector<std::string> removed;
  // A copy killed half-way leaves its temporary folder; one an hour old is no copy in progress.
  const std::time_t stale = std::time(nullptr) - 3600;
  for (const auto& [name, st] : Entries(backups_)) {
    BackupEntry entry;
    const bool ours = name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, ".part") == 0 &&
                      ParseBackupName(name.substr(1, name.size() - 6), &entry);
    if (ours && S_ISDIR(st.st_mode) && st.st_mtime < stale) env_.RemoveAll(backups_ + "/" + name);
  }
  for (size_t i = 0; i < routine.size(); ++i) {
    if (keep[i]) continue;
    if (const int error = env_.RemoveAll(backups_ + "/" + routine[i].name); error != 0)
      LogError(kSource, ErrorLogPath(), kLinePrune, "Can't remove old backup " + routine[i].name + ": " + std::strerror(error));
    else
      removed.push_back(routine[i].name);
  }
  return removed;
}

std::string StoreBackups::Restore(const std::string& name, std::time_t now) {
  const std::vector<BackupEntry> list = List();
  const bool known = std::any_of(list.begin(), list.end(), [&](const BackupEntry& e) { return e.name == name; });
  if (!known) Fail(kLineName, "There is no backup named \"" + name + "\" in " + backups_);

  // Staged inside the store's parent, so the exchange below is one rename on one file system.
  const std::string stage = parent_ + ".knowledge-restore";
  env_.RemoveAll(stage);
  if (const int error = env_.MakeFolder(stage); error != 0) FailWhy(kLineRestore, "Can't create", stage, error);
  auto drop_stage = [&] { env_.RemoveAll(stage); };
  const std::string staged = stage + "/knowledge";
  try {
    CopyStoreFolder(backups_ + "/" + name, staged, true, env_);
  } catch (...) {
    drop_stage();
    throw;
  }
  std::vector<std::string> problems = CheckKnowledge(stage + "/");
  if (!problems.empty()) {
    drop_stage();
    std::string text = "Backup " + name + " is damaged and was not restored:";
    for (size_t i = 0; i < problems.size() && i < 5; ++i) text += "\n  " + problems[i];
    if (problems.size() > 5) text += "\n  (" + std::to_string(problems.size() - 5) + " more)";
    RaiseRefusal(kSource, kLineRestore, Refusal::Kind::kBackupDamaged, text);
  }

  std::string saved;
  int error = 0;
  if (env_.KindOf(knowledge_) == StoreEnv::Kind::kFolder) {
    try {
      saved = Take(now);
    } catch (...) {
      drop_stage();
      throw;
    }
    // The lock files stay the same files, so a process waiting on one still excludes the others.
    std::vector<std::string> names;
    env_.List(knowledge_, &names);
    for (const std::string& entry : names)
      if (IsLockName(entry) && env_.KindOf(knowledge_ + "/" + entry) == StoreEnv::Kind::kFile &&
          (error = env_.Link(knowledge_ + "/" + entry, staged + "/" + entry)) != 0)
        break;
    // The links are names in the staged folder: durable before it becomes the store.
    if (error == 0) error = env_.SyncFolder(staged);
    if (error == 0) error = env_.Exchange(staged, knowledge_);
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
      // A file system without an exchange: two renames, the old store put back if the second fails.
      const std::string old = stage + "/replaced";
      error = env_.Rename(knowledge_, old);
      if (error == 0 && (error = env_.Rename(staged, knowledge_)) != 0) env_.Rename(old, knowledge_);
    }
  } else {
    error = env_.Rename(staged, knowledge_);
  }
  if (error != 0) {
    drop_stage();
    FailWhy(kLineRestore, "Can't put the backup in place of", knowledge_, error);
  }
  // Reported done only once the exchange is durable: a power loss must not bring back the
  // replaced store after the restore was reported.
  if ((error = env_.SyncFolder(ParentOf(knowledge_))) != 0) FailWhy(kLineRestore, "Can't flush", knowledge_, error);
  drop_stage();
  return saved;
}

}  // namespace quibrel
