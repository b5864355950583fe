/*
 * Reads an Anki package, a zip archive, into DeckImport trees, one for each deck that ends up with
 * units. Unpack picks the newest collection entry and streams it, zstd-decoded for
 * collection.anki21b, into a private temporary file under a size cap, then fixes its header.
 * ReadCollection opens that copy read-only in SQLite under a heap cap, a value-length cap and a
 * deadline, and checks the schema. It then reads decks, note types, cards and notes in that order,
 * because notes need the deck and cloze maps built first. Progress runs from 0 to 0.3 while
 * unpacking and on to 1 over the notes, and folders left by killed readers are swept before each
 * read.
 */
#include "decks/AnkiPackage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <vector>

#include "base/FileContents.h"
#include "base/TextMatching.h"
#include "base/UniqueFd.h"
#include "decks/AnkiFieldText.h"
#include "decks/RegularFile.h"
#include "decks/TreeBuilder.h"

namespace quibrel::decks {
namespace {

// Size of each read from the zip entry: 1 MiB.
constexpr size_t kChunk = size_t{1} << 20;
// Share of the progress taken by unpacking; the notes take the rest.
constexpr double kUnpackShare = 0.3;
constexpr int64_t kDefaultDeckId = 1;

// Newest first: a package with a newer collection carries the older ones only as a stub.
constexpr const char* kCollectionNames[] = {"collection.anki21b", "collection.anki21", "collection.anki2"};

// Deleters for the unique_ptr wrappers below; zip_discard closes the archive without writing
// anything back to it.
struct ZipClose {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};
struct DbClose {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
struct ZstdFree {
  void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

constexpr char kFolderPrefix[] = "quibrel-deck-";

// An empty TMPDIR counts as unset.
std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A private 0700 folder with one file for the unpacked collection; both go when this does,
// together with anything SQLite might have put beside the file.
class TempCollection {
 public:
  // The descriptor is closed first. The collection file and its -journal, -wal and -shm companions
  // are then unlinked, and finally the folder, which rmdir removes only once it is empty.
  ~TempCollection() {
    fd_.Reset();
    if (!file_.empty()) {
      for (const char* suffix : {"", "-journal", "-wal", "-shm"}) unlink((file_ + suffix).c_str());
    }
    if (!folder_.empty()) rmdir(folder_.c_str());
  }

  bool Create(std::string* problem) {
    // The process id in the name lets a later read tell a folder whose reader was killed.
    std::string folder = TemporaryFolder() + "/" + kFolderPrefix + std::to_string(getpid()) + "-XXXXXX";
    if (!mkdtemp(folder.data())) {
      *problem = "Cannot create a temporary folder to unpack the package: " + std::string(std::strerror(errno));
      return false;
    }
    folder_ = folder;
    std::string file = folder_ + "/collection-XXXXXX";
    // mkostemp fills in the suffix the same way, and O_CLOEXEC keeps the descriptor out of child
    // processes.
    fd_.Reset(mkostemp(file.data(), O_CLOEXEC));
    if (!fd_.valid()) {
      *problem = "Cannot create a temporary file to unpack the package: " + std::string(std::strerror(errno));
      return false;
    }
    file_ = file;
    return true;
  }

  // Returns false if not every byte could be written.
  bool Write(const void* data, size_t size) { return WriteAll(fd_.get(), static_cast<const char*>(data), size); }
  int fd() const { return fd_.get(); }
  const std::string& path() const { return file_; }
  // Called once the file is complete, so SQLite can open it by path while this object still owns
  // its removal.
  void CloseFd() { fd_.Reset(); }

 private:
  std::string folder_;
  std::string file_;
  UniqueFd fd_;
};

// True for a name that starts with a slash or backslash, or that has a ".." segment between
// separators of either kind. "a/../b" and "..\x" are unsafe; "a..b" and "" are not.
bool UnsafeEntryName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '/' || name[0] == '\\') return true;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The `kind` (field 1) of a note type's protobuf config; 1 is cloze. 0 when absent or unreadable.
uint64_t NotetypeKind(const unsigned char* data, size_t size) {
  size_t pos = 0;
  // Decodes a protobuf base-128 varint: seven bits per byte, lowest group first, with the high bit
  // set on every byte but the last. Returns false if the input ends, or if ten groups pass without
  // a last byte.
  auto varint = [&](uint64_t* value) {
    *value = 0;
    for (int shift = 0; shift < 64 && pos < size; shift += 7) {
      const unsigned char b = data[pos++];
      *value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if (!(b & 0x80)) return true;
    }
    return false;
  };
  // Walks the top-level fields by wire type, skipping each one that does not match: 0 is a varint,
  // 1 is eight bytes, 2 is length-prefixed, 5 is four bytes. Any other type ends the walk with 0.
  // For example, the bytes 08 01 give key 8, which is field 1 with type 0 and value 1, so the note
  // type is cloze.
  while (pos < size) {
    uint64_t key;
    if (!varint(&key)) return 0;
    const uint64_t field = key >> 3;
    uint64_t value;
    switch (key & 7) {
      case 0:
        if (!varint(&value)) return 0;
        if (field == 1) return value;
        break;
      case 1: pos += 8; break;
      case 5: pos += 4; break;
      case 2:
        // The length is checked against the bytes left, so a length-prefixed field cannot move pos
        // past the end.
        if (!varint(&value) || value > size - pos) return 0;
        pos += value;
        break;
      default: return 0;
    }
  }
  return 0;
}

// Registered as "unicase". It compares ASCII case-insensitively over the shorter length, and on a
// tie the shorter string sorts first: "abc" against "ABCD" gives 3 - 4 = -1.
int CompareUnicase(void*, int a_len, const void* a, int b_len, const void* b) {
  const int n = std::min(a_len, b_len);
  const int c = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), n);
  return c != 0 ? c : a_len - b_len;
}

// Uses the byte count rather than a terminator, so text with embedded NULs is kept whole; a NULL
// value gives an empty string.
std::string ColumnText(sqlite3_stmt* s, int i) {
  const unsigned char* text = sqlite3_column_text(s, i);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, i))) : std::string();
}

// tree stays null until a note lands in the deck, so a deck without notes never gets a tree.
struct Deck {
  std::string name;
  std::unique_ptr<TreeBuilder> tree;
};

// Holds the state of one read: the temporary copy, the open database, the running text budget, and
// the deck, note-type and note maps that ReadCollection fills in order.
class PackageReader {
 public:
  PackageReader(const std::string& path, const PackageLimits& limits, std::string* problem,
                const ReadProgress& progress)
      : path_(path), limits_(limits), max_collection_(limits.collection_bytes), problem_(problem),
        progress_(progress) {}

  bool Read(DeckImport* out) {
    RegularFile file;
    if (!file.Open(path_, kMaxDeckFileBytes, problem_)) return false;
    // The note-text budget grows with the package's size on disk; ReadCards and ReadNotes charge
    // text_ against it.
    max_text_ = file.size() * limits_.text_per_package_byte + limits_.text_bytes_extra;
    if (!Unpack(&file)) return false;
    // Process-wide in SQLite: set for this read only, and put back after.
    const sqlite3_int64 heap_before = sqlite3_hard_heap_limit64(limits_.heap_bytes);
    const bool ok = ReadCollection(out);
    // The connection is closed while the heap cap still holds, so its memory is released before
    // the previous limit returns.
    db_.reset();
    sqlite3_hard_heap_limit64(heap_before);
    return ok;
  }

 private:
  bool Fail(const std::string& reason) {
    *problem_ = reason;
    return false;
  }
  bool Cancelled() { return Fail("The import of " + path_ + " was cancelled."); }
  // Without a progress callback the read is never cancelled; a callback that returns false cancels
  // it.
  bool Report(double share) { return !progress_ || progress_(share); }

  bool Unpack(RegularFile* file) {
    int error = 0;
    std::unique_ptr<zip_t, ZipClose> zip(zip_fdopen(file->fd(), ZIP_RDONLY, &error));
    if (!zip) {
      zip_error_t ze;
      zip_error_init_with_code(&ze, error);
      const std::string reason = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      return Fail(path_ + " is not an Anki package (not a readable zip archive: " + reason + ").");
    }
    file->Release();  // the archive owns the descriptor now
    const zip_int64_t entries = zip_get_num_entries(zip.get(), 0);
    zip_int64_t chosen = -1;
    // The rank is the index in kCollectionNames. Starting one past the end lets any match win, and
    // a lower rank replaces a higher one. So collection.anki21b beats collection.anki21 whatever
    // their order in the archive.
    size_t chosen_rank = std::size(kCollectionNames);
    for (zip_int64_t i = 0; i < entries; ++i) {
      const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) continue;
      // Every entry name is checked, not only the chosen one, and a single unsafe name rejects the
      // whole package.
      if (UnsafeEntryName(name))
        return Fail(path_ + " holds an entry with an unsafe name (\"" + std::string(name) +
                    "\": a parent folder or an absolute path); the package was not read.");
      for (size_t rank = 0; rank < std::size(kCollectionNames); ++rank)
        if (std::strcmp(name, kCollectionNames[rank]) == 0 && rank < chosen_rank) {
          chosen = i;
          chosen_rank = rank;
        }
    }
    if (chosen < 0)
      return Fail(path_ + " is not an Anki package: it holds no collection (collection.anki2, "
                  "collection.anki21 or collection.anki21b).");
    // Only collection.anki21b is treated as zstd-compressed.
    const bool compressed = chosen_rank == 0;

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(chosen), 0, &st) != 0)
      return Fail(path_ + " is damaged: its collection cannot be read.");
    // For a compressed collection, the entry's size is that of the zstd data, so the cap is
    // checked only as bytes are decoded. Here, a declared size over the cap fails before any
    // unpacking starts.
    if (!compressed && (st.valid & ZIP_STAT_SIZE) && st.size > max_collection_) return TooLarge();
    // Progress divides by this value; an unknown or zero size becomes 1, so the ratio never
    // divides by zero.
    const double packed_size = (st.valid & ZIP_STAT_SIZE) && st.size > 0 ? static_cast<double>(st.size) : 1.0;

    std::unique_ptr<zip_file_t, ZipFileClose> entry(zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(chosen), 0));
    if (!entry) return Fail(path_ + " is damaged: " + std::string(zip_strerror(zip.get())) + ".");
    if (!temp_.Create(problem_)) return false;

    std::unique_ptr<ZSTD_DCtx, ZstdFree> zstd(compressed ? ZSTD_createDCtx() : nullptr);
    if (compressed && !zstd) return Fail("Out of memory while unpacking " + path_ + ".");
    std::vector<char> in(kChunk);
    // ZSTD_DStreamOutSize is the decoder's recommended output block size.
    std::vector<char> unpacked(compressed ? ZSTD_DStreamOutSize() : 0);
    uint64_t read = 0;
    uint64_t written = 0;
    size_t zstd_pending = 0;  // non-zero while a zstd frame is unfinished
    for (;;) {
      const zip_int64_t got = zip_fread(entry.get(), in.data(), in.size());
      if (got < 0) return Fail(path_ + " is damaged: " + std::string(zip_file_strerror(entry.get())) + ".");
      if (got == 0) break;
      read += static_cast<uint64_t>(got);
      if (!compressed) {
        written += static_cast<uint64_t>(got);
        if (written > max_collection_) return TooLarge();
        if (!temp_.Write(in.data(), static_cast<size_t>(got))) return WriteFailed();
      } else {
        ZSTD_inBuffer zin{in.data(), static_cast<size_t>(got), 0};
        // One input chunk may need several output blocks. Each block is counted against the cap
        // before it is written, so an oversized collection stops as soon as it passes the cap.
        while (zin.pos < zin.size) {
          ZSTD_outBuffer zout{unpacked.data(), unpacked.size(), 0};
          zstd_pending = ZSTD_decompressStream(zstd.get(), &zout, &zin);
          if (ZSTD_isError(zstd_pending))
            return Fail(path_ + " is damaged: its compressed collection cannot be unpacked (" +
                        ZSTD_getErrorName(zstd_pending) + ").");
          written += zout.pos;
          if (written > max_collection_) return TooLarge();
          if (!temp_.Write(unpacked.data(), zout.pos)) return WriteFailed();
        }
      }
      // For example, 512 KiB read of a 2 MiB entry reports 0.3 × 0.25 = 0.075.
      if (!Report(kUnpackShare * std::min(1.0, static_cast<double>(read) / packed_size))) return Cancelled();
    }
    if (compressed) {
      // Drain what the decoder still holds after the last input; no progress means the input
      // ended inside a frame.
      while (zstd_pending != 0) {
        ZSTD_inBuffer zin{nullptr, 0, 0};
        ZSTD_outBuffer zout{unpacked.data(), unpacked.size(), 0};
        const size_t left = ZSTD_decompressStream(zstd.get(), &zout, &zin);
        if (ZSTD_isError(left))
          return Fail(path_ + " is damaged: its compressed collection cannot be unpacked (" +
                      ZSTD_getErrorName(left) + ").");
        if (zout.pos == 0) break;
        zstd_pending = left;
        written += zout.pos;
        if (written > max_collection_) return TooLarge();
        if (!temp_.Write(unpacked.data(), zout.pos)) return WriteFailed();
      }
      // A nonzero hint left after draining means the decoder still expects input for an unfinished
      // frame.
      if (zstd_pending != 0) return Fail(path_ + " is damaged: its compressed collection is cut short.");
    }
    // The unpacked size later sets the default deadline.
    collection_bytes_ = written;
    return PrepareDatabaseFile();
  }

  bool TooLarge() {
    return Fail(path_ + " unpacks to a collection larger than " + std::to_string(max_collection_ >> 20) +
                " MiB; it was not read.");
  }
  bool WriteFailed() {
    return Fail("Cannot unpack " + path_ + " into the temporary folder: " + std::strerror(errno));
  }

  // Checks the SQLite signature ourselves for a clear message, and turns a WAL database into a
  // rollback one: a read-only connection to a WAL file without its companions cannot open it.
  bool PrepareDatabaseFile() {
    static const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    unsigned char header[20] = {};
    if (pread(temp_.fd(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, kMagic, sizeof kMagic) != 0)
      return Fail("The collection in " + path_ + " is not a SQLite database; the package is damaged or "
                  "not an Anki package.");
    // Bytes 18 and 19 of the SQLite header are the write and read format versions: 2 means WAL and
    // 1 means rollback journal. Rewriting both to 1 lets the read-only connection open the file
    // without any -wal or -shm files.
    if (header[18] == 2 || header[19] == 2) {
      const unsigned char legacy[2] = {1, 1};
      if (pwrite(temp_.fd(), legacy, 2, 18) != 2) return WriteFailed();
    }
    // Closed before SQLite opens the file by path; TempCollection's destructor still removes the
    // file itself.
    temp_.CloseFd();
    return true;
  }

  // Chooses the message by cause: a passed deadline first, then size or memory errors raised by
  // the limits, and otherwise damage.
  bool DbFail(const std::string& what) {
    if (timed_out_)
      return Fail("Reading the collection in " + path_ + " took too long (" + what +
                  "); the package is damaged or crafted, and nothing was imported.");
    const int code = sqlite3_errcode(db_.get());
    if (code == SQLITE_TOOBIG || code == SQLITE_NOMEM)
      return Fail("The collection in " + path_ + " holds a value too large to read (" + what + ": " +
                  sqlite3_errmsg(db_.get()) + "); nothing was imported.");
    return Fail("The collection in " + path_ + " cannot be read (" + what + ": " + sqlite3_errmsg(db_.get()) +
                "); the package is damaged.");
  }

  // Progress handler that SQLite calls about every 100 virtual-machine steps. A nonzero return
  // interrupts the running statement, which then fails and reaches DbFail with timed_out_ set.
  static int PastDeadline(void* self) {
    auto* reader = static_cast<PackageReader*>(self);
    if (std::chrono::steady_clock::now() < reader->deadline_) return 0;
    reader->timed_out_ = true;
    return 1;
  }

  // The tables read must be plain tables whose columns are all stored: a generated column or a
  // view would run an expression of the file's choosing on every read.
  bool PlainTables(const std::set<std::string>& names) {
    Stmt s;
    if (!Prepare("SELECT type, name, coalesce(sql, '') FROM sqlite_master WHERE name IN "
                 "('col', 'notes', 'cards', 'decks', 'notetypes')",
                 &s))
      return DbFail("schema");
    while (Step(s.get())) {
      const std::string type = ColumnText(s.get(), 0), name = ColumnText(s.get(), 1), sql = ColumnText(s.get(), 2);
      // Only the start of the stored CREATE statement is checked, lowercased, so a virtual table
      // is caught whatever its case; the type check turns away views, indexes and triggers of
      // these names.
      std::string head = sql.substr(0, 32);
      std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
      if (type != "table" || head.find("virtual") != std::string::npos)
        return Fail("The collection in " + path_ + " is not an Anki collection: its \"" + name + "\" is a " +
                    (type == "table" ? std::string("virtual table") : type) + ", not a plain table; nothing was imported.");
    }
    if (failed_) return DbFail("schema");
    for (const std::string& table : names) {
      Stmt x;
      if (!Prepare("SELECT name, hidden FROM pragma_table_xinfo(?1)", &x)) return DbFail("schema");
      // SQLITE_TRANSIENT makes SQLite keep its own copy of the name.
      sqlite3_bind_text(x.get(), 1, table.c_str(), -1, SQLITE_TRANSIENT);
      while (Step(x.get())) {
        if (sqlite3_column_int(x.get(), 1) != 0)
          return Fail("The collection in " + path_ + " is not an Anki collection: column \"" + ColumnText(x.get(), 0) +
                      "\" of its \"" + table + "\" table is computed, not stored; nothing was imported.");
      }
      if (failed_) return DbFail("schema");
    }
    return true;
  }

  bool Prepare(const char* sql, Stmt* stmt) {
    sqlite3_stmt* s = nullptr;
    // On failure, stmt keeps its previous value and the error stays on db_ for DbFail to report.
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK) return false;
    stmt->reset(s);
    return true;
  }

  // Steps once; false after the last row or on an error (then `failed_` is set).
  bool Step(sqlite3_stmt* s) {
    // Checked here as well as in PastDeadline, so a deadline that passed between statements stops
    // the next step before it runs.
    if (std::chrono::steady_clock::now() >= deadline_) {
      timed_out_ = true;
      failed_ = true;
      return false;
    }
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) failed_ = true;
    return false;
  }

  bool ReadCollection(DeckImport* out) {
    sqlite3* db = nullptr;
    // Read-only and without SQLite's mutexes, since only this reader uses the connection.
    const int rc = sqlite3_open_v2(temp_.path().c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    db_.reset(db);
    if (rc != SQLITE_OK) return DbFail("open");
    // The newer schema sorts names with a collation of the program that wrote it; a plain
    // case-insensitive one stands in so that its indexes stay usable.
    sqlite3_create_collation(db, "unicase", SQLITE_UTF8, nullptr, CompareUnicase);
    // Defensive mode refuses operations that could corrupt the file. With trusted schema off,
    // views and triggers in the file cannot call functions that have side effects.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Caps the size of any single string or blob, so an oversized value fails with SQLITE_TOOBIG.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, limits_.value_bytes);
    // Without a set deadline, the time grows with the unpacked size: a 300 MiB collection gets
    // 20000 + 300 × 100 = 50000 ms.
    const int64_t deadline_ms = limits_.deadline_ms >= 0 ? limits_.deadline_ms
                                                         : 20000 + static_cast<int64_t>(collection_bytes_ >> 20) * 100;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    sqlite3_progress_handler(db, 100, PastDeadline, this);
    // query_only makes the connection refuse any write.
    if (sqlite3_exec(db, "PRAGMA query_only = 1", nullptr, nullptr, nullptr) != SQLITE_OK) return DbFail("open");
    // Read page by page through SQLite's small cache, not mapped: a mapped collection's pages
    // count as this process's memory, and a small package may unpack to a gigabyte.
    sqlite3_exec(db, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);

    std::set<std::string> tables;
    {
      Stmt s;
      if (!Prepare("SELECT name FROM sqlite_master WHERE type = 'table'", &s)) return DbFail("schema");
      while (Step(s.get())) tables.insert(ColumnText(s.get(), 0));
      if (failed_) return DbFail("schema");
    }
    // Only real tables are read: a view or trigger in a crafted file cannot run anything.
    for (const char* needed : {"col", "notes", "cards"})
      if (!tables.count(needed))
        return Fail("The collection in " + path_ + " is not an Anki collection (it has no \"" + needed +
                    "\" table).");
    // The optional tables are checked only when present; without them, decks and note types come
    // from the JSON held in col.
    std::set<std::string> read = {"col", "notes", "cards"};
    for (const char* optional : {"decks", "notetypes"})
      if (tables.count(optional)) read.insert(optional);
    if (!PlainTables(read)) return false;
    // The order matters. ReadCards starts charging the text budget that ReadNotes continues, and
    // ReadNotes needs the deck and cloze maps that the earlier steps fill.
    if (!ReadDecks(tables.count("decks") > 0) || !ReadNoteTypes(tables.count("notetypes") > 0) ||
        !ReadCards())
      return false;
    return ReadNotes(out);
  }

  bool ReadColJson(const char* column, nlohmann::json* json) {
    Stmt s;
    // column is one of the fixed names passed by ReadDecks and ReadNoteTypes, "decks" or "models",
    // and never comes from the file.
    const std::string sql = std::string("SELECT ") + column + " FROM col LIMIT 1";
    if (!Prepare(sql.c_str(), &s)) return DbFail("collection");
    std::string text;
    if (Step(s.get())) text = ColumnText(s.get(), 0);
    if (failed_) return DbFail("collection");
    *json = nlohmann::json::parse(text, nullptr, false);
    if (!json->is_object())
      return Fail("The collection in " + path_ + " is damaged: its list of " +
                  (std::strcmp(column, "decks") == 0 ? "decks" : "note types") + " cannot be read.");
    return true;
  }

  bool ReadDecks(bool deck_table) {
    if (deck_table) {
      Stmt s;
      if (!Prepare("SELECT id, name FROM decks", &s)) return DbFail("decks");
      while (Step(s.get())) {
        std::string name = ColumnText(s.get(), 1);
        // The decks table separates levels with the 0x1f character. Replacing it with "::" lets
        // CountEmptyDecks and the name sort see the hierarchy.
        name = ReplaceAll(name, "\x1f", "::");
        decks_[sqlite3_column_int64(s.get(), 0)].name = name;
      }
      return failed_ ? DbFail("decks") : true;
    }
    nlohmann::json json;
    if (!ReadColJson("decks", &json)) return false;
    for (const auto& [key, deck] : json.items()) {
      if (!deck.is_object()) continue;
      int64_t id = 0;
      // The id comes from the object's "id" when that is an integer, and otherwise from its key; a
      // key that is not a number gives 0.
      if (deck.contains("id") && deck["id"].is_number_integer()) id = deck["id"].get<int64_t>();
      else id = std::strtoll(key.c_str(), nullptr, 10);
      const auto name = deck.find("name");
      decks_[id].name = name != deck.end() && name->is_string() ? name->get<std::string>() : std::string();
    }
    return true;
  }

  bool ReadNoteTypes(bool notetype_table) {
    if (notetype_table) {
      Stmt s;
      if (!Prepare("SELECT id, config FROM notetypes", &s)) return DbFail("note types");
      while (Step(s.get())) {
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(s.get(), 1));
        const size_t size = static_cast<size_t>(sqlite3_column_bytes(s.get(), 1));
        // Only the kind is read from the protobuf config; a NULL or empty config counts as not
        // cloze.
        if (blob && NotetypeKind(blob, size) == 1) cloze_types_.insert(sqlite3_column_int64(s.get(), 0));
      }
      return failed_ ? DbFail("note types") : true;
    }
    nlohmann::json json;
    if (!ReadColJson("models", &json)) return false;
    for (const auto& [key, model] : json.items()) {
      if (!model.is_object()) continue;
      const auto type = model.find("type");
      // In the JSON form, a model whose integer type is 1 is cloze, and any other model is
      // skipped.
      if (type == model.end() || !type->is_number_integer() || type->get<int64_t>() != 1) continue;
      int64_t id = 0;
      if (model.contains("id") && model["id"].is_number_integer()) id = model["id"].get<int64_t>();
      else id = std::strtoll(key.c_str(), nullptr, 10);
      cloze_types_.insert(id);
    }
    return true;
  }

  // Each note's deck is the home deck of its first card (a card lent to a filtered deck keeps
  // its home in odid).
  bool ReadCards() {
    Stmt s;
    if (!Prepare("SELECT nid, CASE WHEN odid != 0 THEN odid ELSE did END, ord, id FROM cards", &s))
      return DbFail("cards");
    struct First {
      int64_t ord, id, deck;
    };
    std::unordered_map<int64_t, First> first;
    while (Step(s.get())) {
      const int64_t nid = sqlite3_column_int64(s.get(), 0);
      const First card{sqlite3_column_int64(s.get(), 2), sqlite3_column_int64(s.get(), 3),
                       sqlite3_column_int64(s.get(), 1)};
      auto [it, added] = first.try_emplace(nid, card);
      // Each note seen for the first time is charged kNoteDeckCost against the text budget, so a
      // package of many tiny notes is capped too.
      if (added && (text_ += kNoteDeckCost) > max_text_) return TooMuchText();
      // The card with the lowest ord, ties broken by the lowest id, decides the deck. Cards (ord
      // 1, id 5, deck A) and (ord 0, id 9, deck B) put the note in B.
      if (!added && std::tie(card.ord, card.id) < std::tie(it->second.ord, it->second.id)) it->second = card;
    }
    if (failed_) return DbFail("cards");
    note_deck_.reserve(first.size());
    for (const auto& [nid, card] : first) note_deck_.emplace(nid, card.deck);
    return true;
  }

  bool ReadNotes(DeckImport* out) {
    int64_t total = 0;
    {
      Stmt s;
      if (!Prepare("SELECT count(*) FROM notes", &s)) return DbFail("notes");
      // The count serves only the progress ratio and the early failure on zero notes.
      if (Step(s.get())) total = sqlite3_column_int64(s.get(), 0);
      if (failed_) return DbFail("notes");
    }
    if (total == 0) return Fail(path_ + " holds no notes; there is nothing to import.");

    DeckImport read;
    Stmt s;
    if (!Prepare("SELECT id, mid, flds FROM notes ORDER BY id", &s)) return DbFail("notes");
    int64_t done = 0;
    while (Step(s.get())) {
      // Progress is reported every 1024 rows: 1024 of 4096 reports 0.3 + 0.7 × 0.25 = 0.475.
      if (++done % 1024 == 0 &&
          !Report(kUnpackShare + (1 - kUnpackShare) * static_cast<double>(done) / static_cast<double>(total))) {
        return Cancelled();
      }
      const auto deck_of = note_deck_.find(sqlite3_column_int64(s.get(), 0));
      // A note without cards is never studied and belongs to no deck.
      if (deck_of == note_deck_.end()) continue;
      const bool cloze = cloze_types_.count(sqlite3_column_int64(s.get(), 1)) > 0;
      // Each kept note is charged its raw field bytes plus kUnitEntryCost.
      text_ += static_cast<uint64_t>(sqlite3_column_bytes(s.get(), 2)) + kUnitEntryCost;
      if (text_ > max_text_) return TooMuchText();
      AddNote(deck_of->second, ColumnText(s.get(), 2), cloze, &read.dropped);
    }
    if (failed_) return DbFail("notes");

    // Trees in the order of their deck names, so a hierarchy reads top-down.
    std::vector<std::pair<std::string, int64_t>> order;
    for (const auto& [id, deck] : decks_)
      if (deck.tree && deck.tree->unit_count() > 0) order.emplace_back(deck.name, id);
    // Pairs sort by name and then by id, so decks that share a name keep a fixed order.
    std::sort(order.begin(), order.end());
    read.dropped.empty_decks = CountEmptyDecks();
    // Reserved: a tree file copies, never moves, when a vector of them grows.
    read.trees.reserve(order.size());
    for (const auto& [name, id] : order) read.trees.push_back(decks_[id].tree->Take());
    // Empty when every deck that got notes ended up with no units.
    if (read.trees.empty())
      return Fail(path_ + " holds no note with a question or an answer; there is nothing to import.");
    *out = std::move(read);
    return true;
  }

  void AddNote(int64_t deck_id, const std::string& fields_text, bool cloze, DroppedItems* dropped) {
    Deck& deck = decks_[deck_id];
    if (!deck.tree) {
      // A deck that is missing from the deck list, or whose name is empty, is named from the
      // package path and its id.
      if (deck.name.empty()) deck.name = NameFromPath(path_) + " (deck " + std::to_string(deck_id) + ")";
      deck.tree = std::make_unique<TreeBuilder>(deck.name, dropped);
    }
    std::vector<std::string_view> fields;
    size_t start = 0;
    // Splits on the 0x1f separator. The loop always adds at least one field, so fields[0] exists
    // even for empty text.
    for (;;) {
      const size_t sep = fields_text.find('\x1f', start);
      fields.emplace_back(fields_text.data() + start,
                          (sep == std::string::npos ? fields_text.size() : sep) - start);
      if (sep == std::string::npos) break;
      start = sep + 1;
    }
    std::string question;
    std::string answer;
    // A cloze note's first field gives both sides: deletions hidden for the question and filled in
    // for the answer.
    if (cloze) {
      question = AnkiFieldToText(fields[0], dropped, ClozeSide::kQuestion);
      answer = AnkiFieldToText(fields[0], nullptr, ClozeSide::kAnswer);  // media counted once
    } else {
      question = AnkiFieldToText(fields[0], dropped);
    }
    // The remaining fields join the answer one per line, skipping any that come out empty: fields
    // "Q", "A", "", "B" give question "Q" and answer "A\nB".
    for (size_t i = 1; i < fields.size(); ++i) {
      const std::string text = AnkiFieldToText(fields[i], dropped);
      if (text.empty()) continue;
      if (!answer.empty()) answer += '\n';
      answer += text;
    }
    deck.tree->Add(std::move(question), std::move(answer));
  }

  // Decks that give no tree, leaving out the default deck every collection has and the parents
  // of decks that do give one.
  uint32_t CountEmptyDecks() const {
    // Names of the decks that gave units, used to spot their ancestors.
    std::vector<std::string> filled;
    for (const auto& [id, deck] : decks_)
      if (deck.tree && deck.tree->unit_count() > 0) filled.push_back(deck.name);
    uint32_t empty = 0;
    for (const auto& [id, deck] : decks_) {
      if (id == kDefaultDeckId || (deck.tree && deck.tree->unit_count() > 0)) continue;
      // A deck counts as a parent when some filled deck's name starts with its name plus "::". An
      // empty "Lang" is not counted while "Lang::French" has units, but "Langs::X" would not make
      // "Lang" a parent.
      const std::string prefix = deck.name + "::";
      const bool parent = std::any_of(filled.begin(), filled.end(), [&](const std::string& name) {
        return name.compare(0, prefix.size(), prefix) == 0;
      });
      if (!parent) ++empty;
    }
    return empty;
  }

  // A reference to the caller's path string, which must outlive the reader; ReadAnkiPackageLimited
  // keeps it alive for the whole read.
  const std::string& path_;
  bool TooMuchText() {
    return Fail(path_ + " unpacks to more note text than a package of its size can hold (over " +
                std::to_string(max_text_ >> 20) + " MiB with what holding the notes takes); it was not read.");
  }

  // What holding a note costs besides its text: its entry in the maps from notes to decks
  // (two while they are made), and its unit's entry and slot in the tree being built.
  static constexpr uint64_t kNoteDeckCost = 112;
  static constexpr uint64_t kUnitEntryCost = 64;

  const PackageLimits limits_;
  const uint64_t max_collection_;
  uint64_t collection_bytes_ = 0;
  uint64_t max_text_ = 0;
  uint64_t text_ = 0;
  // Starts in the far future; ReadCollection sets the real deadline before any statement runs.
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool timed_out_ = false;
  std::string* problem_;
  const ReadProgress& progress_;
  TempCollection temp_;
  std::unique_ptr<sqlite3, DbClose> db_;
  // Set by Step on a failed or timed-out step and never cleared. Callers check it after each loop
  // to tell the end of the rows from an error.
  bool failed_ = false;
  // Keyed by deck id. AddNote adds entries for deck ids that the deck list did not name.
  std::map<int64_t, Deck> decks_;
  std::set<int64_t> cloze_types_;
  // Maps a note id to the home deck of its first card; ReadNotes skips notes that are missing
  // here.
  std::unordered_map<int64_t, int64_t> note_deck_;
};

}  // namespace

bool ReadAnkiPackage(const std::string& path, DeckImport* out, std::string* problem,
                     const ReadProgress& progress) {
  // Reads with the default limits.
  return ReadAnkiPackageLimited(path, PackageLimits{}, out, problem, progress);
}

bool ReadAnkiPackageCapped(const std::string& path, uint64_t max_collection_bytes, DeckImport* out,
                           std::string* problem, const ReadProgress& progress) {
  // Only the collection cap differs from the defaults.
  PackageLimits limits;
  limits.collection_bytes = max_collection_bytes;
  return ReadAnkiPackageLimited(path, limits, out, problem, progress);
}

bool ReadAnkiPackageLimited(const std::string& path, const PackageLimits& limits, DeckImport* out,
                            std::string* problem, const ReadProgress& progress) {
  // Stale folders are swept before every read, so leftovers from killed processes do not pile up.
  RemoveDeadPackageFolders();
  PackageReader reader(path, limits, problem, progress);
  return reader.Read(out);
}

void RemoveDeadPackageFolders() {
  const std::string tmp = TemporaryFolder();
  DIR* dir = opendir(tmp.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  // A folder with no pid in its name is removed only once it has gone unmodified for a day.
  const std::time_t day_ago = std::time(nullptr) - 24 * 3600;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name.compare(0, sizeof kFolderPrefix - 1, kFolderPrefix) != 0) continue;
    struct stat st {};
    const std::string folder = tmp + "/" + name;
    // lstat does not follow links, so a symlink with a matching name is skipped, and so are
    // folders owned by other users.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const std::string rest = name.substr(sizeof kFolderPrefix - 1);
    const size_t dash = rest.find('-');
    bool gone = false;
    // For "quibrel-deck-1234-abc123", rest is "1234-abc123"; the first non-digit must be the dash,
    // so 1234 is taken as the pid.
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
      // kill with signal 0 only probes. ESRCH means no such process exists, while any other
      // failure keeps the folder. The current process's own folders are never removed here.
      gone = pid > 0 && pid != getpid() && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    } else {
      gone = dash == std::string::npos && st.st_mtime < day_ago;
    }
    if (gone) dead.push_back(folder);
  }
  closedir(dir);
  // Removal waits until after closedir, so the listing is not changed while it is being read.
  for (const std::string& folder : dead) {
    // Only what a reader puts there: one collection file and SQLite's companions.
    if (DIR* inner = opendir(folder.c_str())) {
      while (dirent* f = readdir(inner)) {
        const std::string file = f->d_name;
        if (file.rfind("collection-", 0) == 0) unlinkat(dirfd(inner), file.c_str(), 0);
      }
      closedir(inner);
    }
    // rmdir fails, and leaves the folder in place, if anything besides collection files remains.
    rmdir(folder.c_str());
  }
}

}  // namespace quibrel::decks
