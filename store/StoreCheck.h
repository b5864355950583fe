#pragma once
// StoreCheck: reads a store folder (or both knowledge stores) completely without changing a
// byte, and names every structural problem and every broken link between records.
//
// Structure: geometry; every chain's prev and next agree, stay inside the cluster file and keep
// one cluster type; no cluster belongs to two chains (or to a chain and a free stack); used
// bytes and lengths agree; the id table against the deleted-id list; the free stacks; the name
// directory's nodes. Links (CheckKnowledge): each unit's tree lists it, each listed unit
// exists, no unit is listed twice.
//
// Memory is bounded by the records' bytes, never by what a damaged length or count claims.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quibrel {

struct StoreCheckResult {
  // One line per problem, in the order found.
  std::vector<std::string> problems;
  // The bytes of every live object whose chain is sound, by id.
  std::map<int32_t, std::string> objects;
};

// Checks one container file-system folder.
StoreCheckResult CheckStore(const std::string& folder);

// Checks program_folder + "knowledge/trees" and "knowledge/units" and the links between their
// records. Problem lines start with "trees: ", "units: " or "links: ". Every program checks
// this before its first write into a store it has not seen sound. While a change is pending
// (its intent record present) the files are judged as the next writer will leave them, the
// overwritten bytes put back and the files cut back: an interrupted change is not damage.
std::vector<std::string> CheckKnowledge(const std::string& program_folder);

// Live records whose chains are sound, as a census of a store or of a copy of one.
struct KnowledgeCounts {
  uint64_t trees = 0;
  uint64_t units = 0;
};

// CheckKnowledge of the folder that holds "trees" and "units" itself (a store or a backup
// copy); fills `counts` when given.
std::vector<std::string> CheckKnowledgeFolder(const std::string& knowledge_folder, KnowledgeCounts* counts);

// Whether an interrupted change (an import, an answer, an edit...) waits to be undone by the
// next program that writes.
bool ImportPending(const std::string& program_folder);

}  // namespace quibrel
