#pragma once
// Byte layouts of a container file-system folder, shared by the store, its checker and the tests.
// What they mean and the rules a sound folder keeps are decoded in store/StoreCodec.h.
// Every integer is little-endian; int32 is signed, uint8/uint16/uint32 unsigned.
//
//   fsclsize   5 bytes: int32 cluster size C, uint8 highest cluster type H.
//   fs         clusters back to back. A cluster of type t is a 16-byte header followed by
//              C << t payload bytes and is addressed by the offset of its header:
//                +0  uint16 used      payload bytes in use
//                +2  uint8  type      t; 255 = no type
//                +3  uint8  reserved  0
//                +4  int32  prev      previous cluster of the chain, -1 for the first
//                +8  int32  next      next cluster, -1 for the last
//                +12 int32  length    first cluster only: the object's length in bytes
//   fsinf<t>   free stack of type t: int32 top (offset of the last entry, 0 = empty), then
//              int32 cluster offsets at 4, 8, ..., top. Popping only lowers top.
//   xtdata     name directory, a binary search tree rooted at offset 0, nodes appended:
//                uint32 L, L name bytes, int32 left, int32 right (0 = none),
//                int32 first cluster, int32 id (-1 when deleted), int32 in use (1/0)
//   xidbata    one 16-byte slot per id k at (k - 1) * 16:
//                +0 int32 first cluster (-1 deleted), +4 int32 id (= k),
//                +8 int32 directory node (-1 none), +12 int32 state (1 in use, 0 deleted)
//   xidrbata   int32 count, then count int32 deleted ids.
//   <folder>lock  beside the folder; created empty when missing, only ever locked.
//
// A knowledge store (the folder holding "trees" and "units") adds:
//   lock       flock'ed by every program using the store: shared to read, exclusive to write.
//              uint64 generation at offset 0, raised before every write (empty = 0); then
//              the stamp of the last program that found the store sound (a writer when it
//              finished, the trainer's start after its whole check): the generation and the
//              identity, size, modification and change time of each knowledge file. A writer
//              or a start that finds the files as stamped skips reading them whole.
//   intent     present only while a change runs (an import, a new unit, an answer, a deletion,
//              any single rewrite); written whole under a temporary name and renamed into
//              place, removed when the change is done:
//                +0   "QINT"
//                +4   six int64 lengths taken before the change, in kIntentFiles order
//              then one of:
//                (nothing)   52 bytes: the change only appended.
//                +52 int32 tree id   56 bytes, from earlier versions adding a unit: the unit
//                            that ends the unit id table is completed into that tree when it
//                            reads back whole, else the files are cut back.
//                +52 "QIMG", +56 uint32 count, then count images, each:
//                            uint8 file (index into kIntentImageFiles), int64 offset, uint32 n,
//                            n bytes: what those bytes of the file held before the change.
//              The next writer puts the images back, then cuts the six files back to the
//              lengths. The deleted-id lists and free stacks are never cut: what a deletion
//              appended to them lies past their restored count and top, where it is unused.
//              Earlier versions wrote a record rewritten in place on its own (an edit, an
//              answer) with magic "QINR" instead: the six lengths, int32 the store (0 trees,
//              1 units), then each cluster of its chain as it was: int64 offset in fs, int32
//              size, the cluster's bytes. It is read as images of that store's fs; nothing
//              writes it any more.

#include <cstdint>

namespace quibrel::store_format {

inline constexpr char kGeometryFile[] = "fsclsize";
inline constexpr char kClusterFile[] = "fs";
inline constexpr char kFreeListPrefix[] = "fsinf";
inline constexpr char kNameDirectoryFile[] = "xtdata";
inline constexpr char kIdTableFile[] = "xidbata";
inline constexpr char kDeletedIdsFile[] = "xidrbata";
inline constexpr char kLockSuffix[] = "lock";

inline constexpr int kGeometrySize = 5;

inline constexpr char kStoreLockFile[] = "lock";
inline constexpr char kIntentFile[] = "intent";
inline constexpr char kIntentMagic[] = "QINT";
inline constexpr char kIntentImagesMagic[] = "QIMG";
// The files an intent record names, by index.
inline constexpr const char* kIntentFiles[] = {"trees/fs", "trees/xidbata", "trees/xtdata",
                                               "units/fs", "units/xidbata", "units/xtdata"};
inline constexpr int kIntentFileCount = 6;
// The files an image may restore: the six above, then the deleted-id lists and free stacks.
inline constexpr const char* kIntentImageFiles[] = {"trees/fs",       "trees/xidbata",  "trees/xtdata",
                                                    "units/fs",       "units/xidbata",  "units/xtdata",
                                                    "trees/xidrbata", "trees/fsinf0",   "units/xidrbata",
                                                    "units/fsinf0"};
inline constexpr int kIntentImageFileCount = 10;
// Where each store's files sit among the image files (store 0 trees, 1 units).
inline constexpr int IntentClusterFile(int store) { return 3 * store; }
inline constexpr int IntentIdFile(int store) { return 3 * store + 1; }
inline constexpr int IntentDirectoryFile(int store) { return 3 * store + 2; }
inline constexpr int IntentDeletedFile(int store) { return 6 + 2 * store; }
inline constexpr int IntentFreeFile(int store) { return 7 + 2 * store; }
inline constexpr int kIntentTreesClusters = 0;
inline constexpr int kIntentTreesIds = 1;
inline constexpr int kIntentLengthsAt = 4;
inline constexpr int kIntentBaseSize = 4 + 8 * kIntentFileCount;
inline constexpr int kIntentLegacyAddSize = kIntentBaseSize + 4;
inline constexpr int kIntentImageCountAt = kIntentBaseSize + 4;
inline constexpr int kIntentImagesAt = kIntentImageCountAt + 4;
inline constexpr int kIntentImageHeaderSize = 1 + 8 + 4;
inline constexpr char kRewriteMagic[] = "QINR";

inline constexpr int kClusterHeaderSize = 16;
inline constexpr int kHeaderUsed = 0;
inline constexpr int kHeaderType = 2;
inline constexpr int kHeaderReserved = 3;
inline constexpr int kHeaderPrev = 4;
inline constexpr int kHeaderNext = 8;
inline constexpr int kHeaderLength = 12;
inline constexpr uint8_t kNoType = 255;
inline constexpr int32_t kNoCluster = -1;

// A cluster header decoded (store/StoreCodec.h reads and writes it).
struct ClusterHeader {
  uint16_t used = 0;
  uint8_t type = kNoType;
  int32_t prev = kNoCluster;
  int32_t next = kNoCluster;
  int32_t length = 0;
};

// The used field is 16 bits wide, so no cluster may hold more payload than this.
inline constexpr int64_t kMaxClusterPayload = 0xFFFF;

inline constexpr int kSlotSize = 16;
inline constexpr int kSlotFirstCluster = 0;
inline constexpr int kSlotId = 4;
inline constexpr int kSlotNode = 8;
inline constexpr int kSlotState = 12;

// A directory node after its name bytes: left, right, first cluster, id, in use.
inline constexpr int kNodeTailSize = 20;

// The knowledge stores' geometry: one 666-byte cluster type.
inline constexpr int32_t kKnowledgeClusterSize = 666;
inline constexpr uint8_t kKnowledgeHighestType = 0;

}  // namespace quibrel::store_format
