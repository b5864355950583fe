#pragma once
// Where an export may write. An export replaces its target whole, so a target that is (or
// leads to) a file of the knowledge store or of its backups would destroy the records it was
// meant to save: such a target is refused before a byte is written.

#include <string>

namespace quibrel {

// Throws ErrorMessage (logged) when `target` is, or resolves to, a path inside
// `knowledge_folder` or the "backups" folder beside it: through symbolic links (at any depth,
// dangling ones included, as the writer would follow them), "..", or a hard link to one of their
// files (same device and inode).
void RefuseStoreTarget(const std::string& target, const std::string& knowledge_folder);

}  // namespace quibrel
