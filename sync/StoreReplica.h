#pragma once
// StoreReplica: LocalRecords over this computer's KnowledgeStore.
//
// Apply is one write of the store (KnowledgeStore::Write): every record it rewrites or deletes
// is declared up front, so a failure or a kill leaves the store as it was. Afterwards the
// current tree is selected again by id, so its unit list shows what the merge wrote.
// A store that cannot be written refuses Apply.
//
// Backup takes a routine copy of the knowledge folder (StoreBackups::TakeIfChanged).

#include <string>

#include "store/KnowledgeStore.h"
#include "store/StoreEnv.h"
#include "sync/LocalRecords.h"

namespace quibrel {

class StoreReplica : public LocalRecords {
 public:
  // `store` and `env` are not owned; `program_folder` holds "knowledge".
  StoreReplica(KnowledgeStore& store, std::string program_folder, StoreEnv& env = StoreEnv::Posix())
      : store_(store), program_folder_(std::move(program_folder)), env_(env) {}

  LocalSnapshot Read() override;
  std::vector<int32_t> Apply(const MergeWrite& write) override;
  void Backup() override;

 private:
  KnowledgeStore& store_;
  std::string program_folder_;
  StoreEnv& env_;
};

}  // namespace quibrel
