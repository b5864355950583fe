#pragma once
// StoreRepair: rebuilds a damaged knowledge folder from every record that can still be read.
//
// What is readable: every object whose chain of clusters is whole (inside the cluster file, one
// cluster type, no loop, no cluster claimed twice, as many bytes as its length) and whose bytes
// decode as a record of the store's class. Objects are found through the id table and, for
// records the id table lost (a table cut short, a slot overwritten), by their first clusters in
// the cluster file, the record's own id naming the object. A record the id table marks deleted
// stays deleted. When two chains claim one cluster, the one the id table names wins.
//
// The rebuild writes each store's files afresh, compact and consistent: the geometry, the
// clusters of the readable records back to back, empty free lists, the id table with every
// other id up to the highest one marked deleted, and a balanced name directory of the records'
// keys. Then the links: a tree's entry for a missing unit or for a unit another tree already
// lists goes, a unit another tree lists moves to it, and units no tree lists are put into a tree
// named "Recovered" (made when there is none). Every change is one line of the report.
//
// Safety: the whole folder is first copied to the backups folder beside it
// ("knowledge-before-repair-<date-time>", see StoreBackups), and nothing is written before that
// copy is complete. Records that cannot be read are left out of the rebuilt store and reported;
// their bytes stay in that copy. Both stores are written whole into a new knowledge folder beside
// the store, synced, and exchanged with the store's folder in one rename, so a kill leaves the
// store as it was or wholly rebuilt. Other files of the old folder (a pending operation's notes,
// say, which would name clusters that no longer exist) are not carried over; they stay in the
// copy. Lock files ("...lock") are carried over as the same files.
//
// Failures: ErrorMessage (logged) when the copy or a write fails; the store is then as before.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "store/StoreEnv.h"

namespace quibrel {

struct RepairReport {
  // One line per action, in the order taken.
  std::vector<std::string> actions;
  // The name of the copy kept in the backups folder.
  std::string saved_copy;
  // A screenful for the command-line tool, in English: the copy, counts of records kept and
  // lost, the geometry when it was wrong, how many links were mended, and where the backups
  // are. The actions themselves go to the error log.
  std::vector<std::string> summary;

  // The same outcome as counts, for a program that words it in its user's language.
  struct StoreOutcome {
    size_t kept = 0;        // records in the rebuilt store
    size_t found = 0;       // of them, records the id table had lost
    size_t unreadable = 0;  // records left out; their bytes stay in the saved copy
    bool geometry_mended = false;
  };
  bool lock_replaced = false;
  StoreOutcome trees, units;
  size_t links_mended = 0;
  size_t units_back_in_own_tree = 0;
  size_t units_recovered = 0;  // put in the tree "Recovered"
};

// Repairs <program_folder>knowledge ("trees" and "units"). `now` names the copy. Every write
// (the copy, the rebuilt files, the exchange) goes through `env`.
RepairReport RepairKnowledge(const std::string& program_folder, std::time_t now, StoreEnv& env = StoreEnv::Posix());

}  // namespace quibrel
