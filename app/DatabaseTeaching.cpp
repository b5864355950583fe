/*
 * Builds the database's teaching workers and keeps a plain pointer to the latest one; StopTeaching
 * clears it, and RestartWorker acts only while the database reports its worker running.
 */
#include "app/DatabaseTeaching.h"

namespace quibrel::app {

DBTeacher::WorkerFactory DatabaseTeaching::Factory(TeachingLink link) {
  return [this, link](std::shared_ptr<TeachingState> state) -> std::unique_ptr<OrvelThread> {
    auto worker = std::make_unique<TeachingThread>(std::move(state), link);
    worker_ = worker.get();
    return worker;
  };
}

void DatabaseTeaching::StopTeaching() {
  database_.StopTeaching();
  worker_ = nullptr;
}

void DatabaseTeaching::RestartWorker() {
  if (worker_ && database_.worker_running()) worker_->Restart();
}

}  // namespace quibrel::app
