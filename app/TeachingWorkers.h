#pragma once
// The commands' view of the knowledge database's teaching, and the worker factory that lets the
// Get Question command restart the worker the database holds.
//
// Construction and ownership: one per process, beside the database it refers to; install
// Factory() as the database's worker factory. Main thread only.

#include <memory>

#include "app/Commands.h"
#include "store/DBTeacher.h"
#include "teaching/TeachingThread.h"

namespace quibrel::app {

class TeachingWorkers : public TeachingControl {
 public:
  explicit TeachingWorkers(DBTeacher& database) : database_(database) {}

  // Makes a TeachingThread with `link` for each start of teaching and remembers it.
  DBTeacher::WorkerFactory Factory(TeachingLink link);

  int32_t Period() const override { return database_.period(); }
  void SetPeriod(int32_t seconds) override { database_.set_period(seconds); }
  void StopTeaching() override;
  void RestartWorker() override;

 private:
  DBTeacher& database_;
  // The worker the database holds; valid exactly while database_.worker_running(), because
  // every worker it holds comes from Factory().
  OrvelThread* worker_ = nullptr;
};

}  // namespace quibrel::app
