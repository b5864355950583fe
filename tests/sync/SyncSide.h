#pragma once
// One computer of a sync test: a program folder of its own with a real store, and its sync
// engine run by hand, as `quibrel-store sync` does.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "store/KnowledgeStore.h"
#include "store/StoreEnv.h"
#include "sync/StoreReplica.h"
#include "sync/SyncEngine.h"

namespace quibrel::testing {

struct SyncSide {
  // `clock`, when given, is the milliseconds every computer of the test reads, moved on at each
  // reading so their clocks never tie; otherwise the engine reads the real clock.
  SyncSide(const std::string& root, const std::string& sync, std::u16string name, uint64_t device,
           int64_t* clock = nullptr)
      : folder(root) {
    std::filesystem::create_directories(root + "knowledge/trees");
    std::filesystem::create_directories(root + "knowledge/units");
    store = std::make_unique<KnowledgeStore>(root);
    replica = std::make_unique<StoreReplica>(*store, root);
    SyncEngine::Options o;
    o.state_folder = root;
    o.sync_folder = sync;
    o.device_name = std::move(name);
    if (clock) o.now_ms = [clock] { return *clock += 5; };
    o.new_device = device;
    engine = std::make_unique<SyncEngine>(StoreEnv::Posix(), *replica, o);
  }
  SyncReport Sync() {
    SyncReport r = engine->Sync();
    EXPECT_TRUE(r.problems.empty()) << r.problems.front();
    return r;
  }
  KnowledgeUnit Unit(const std::u16string& name) {
    for (uint32_t i = 0; i < store->tree_list().Count(); ++i)
      for (const KnowledgeUnit& u : store->TreeUnits(i))
        if (u.name == name) return u;
    ADD_FAILURE() << "no unit";
    return {};
  }
  void Answer(const std::u16string& name, bool right) {
    KnowledgeUnit u = Unit(name);
    u.remaining = right ? u.remaining - 1 : u.remaining + 1;
    store->units().Update(u);
    EXPECT_TRUE(engine->RecordAnswer(u.id, right));
  }
  std::string folder;
  std::unique_ptr<KnowledgeStore> store;
  std::unique_ptr<StoreReplica> replica;
  std::unique_ptr<SyncEngine> engine;
};

}  // namespace quibrel::testing
