#pragma once
// The teaching workers: the factory that makes them for the knowledge database, and the
// commands' control of the teaching the database runs (period, stop, Get Question's restart).
//
// Construction and ownership: one per trainer run, beside the database it refers to; install
// Factory() as the database's worker factory. Main thread only.

#include <memory>

#include "app/Commands.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingThread.h"

namespace quibrel::app {

class TeachingWorkers : public TeachingControl {
 public:
  explicit TeachingWorkers(DBTeacher& database) : database_(database) {}

  // Makes a TeachingThread with `link` for each start of teaching.
  static DBTeacher::WorkerFactory Factory(TeachingLink link);

  int32_t Period() const override { return database_.period(); }
  void SetPeriod(int32_t seconds) override { database_.set_period(seconds); }
  void StopTeaching() override { database_.StopTeaching(); }
  void RestartWorker() override { database_.RestartWorker(); }
  bool FollowTaughtTree() override { return database_.FollowTaughtTree(); }

 private:
  DBTeacher& database_;
};

}  // namespace quibrel::app
