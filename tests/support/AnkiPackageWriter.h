/*
 * WriteAnkiPackage writes a collection to a temporary SQLite file with WriteAnkiCollection and
 * reads its bytes back. It compresses them for the newest format, then zips them with a stub
 * collection and a media entry through WriteZip. AnkiCollection and AnkiNote carry only ids,
 * names, cloze flags, fields and card placement; every other column gets a constant. table_schema
 * chooses whether decks and note types go into their own tables or into JSON text in the single
 * col row, and the other place is left empty.
 */
#pragma once
// Builds card packages for the tests and benchmarks: a SQLite collection in either schema (deck
// and note type lists as JSON in "col", or as tables with protobuf configs), zipped with libzip,
// the newest format zstd-compressed. Only what the reader looks at is filled in.
// Needs sqlite3, libzip and libzstd at link time.

#include <sqlite3.h>
#include <unistd.h>
#include <zip.h>
#include <zstd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quibrel::testing {

// One note and its cards; each Card becomes a cards row carrying the note's id.
struct AnkiNote {
  int64_t id;
  int64_t note_type;
  std::string fields;  // separated by '\x1f'
  // (deck, ord) per card; a card lent to a filtered deck has its home in `home_deck`.
  struct Card {
    int64_t deck;
    int ord = 0;
    // Written to the cards table's odid column; 0 means the card is in its home deck.
    int64_t home_deck = 0;
  };
  std::vector<Card> cards;
};

struct AnkiCollection {
  bool table_schema = false;             // decks and note types in tables (the newest format)
  std::map<int64_t, std::string> decks;  // names with "::"; the table schema stores '\x1f'
  std::map<int64_t, bool> note_types;    // id -> cloze
  std::vector<AnkiNote> notes;
};

// Runs one or more SQL statements. On failure it frees SQLite's message and throws it with the SQL
// appended, using ? when SQLite gave none.
inline void Exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message + " in " + sql);
  }
}

// Quotes s for JSON by backslash-escaping only quotes and backslashes, so a"b becomes "a\"b".
inline std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Collation callback for unicase. It compares the shared prefix with sqlite3_strnicmp and, if that
// is equal, orders the shorter string first, so ab against ABc gives 2 - 3 = -1. It must be
// registered before the tables declaring collate unicase are created.
inline int CompareNoCase(void*, int a_len, const void* a, int b_len, const void* b) {
  const int c = sqlite3_strnicmp(static_cast<const char*>(a), static_cast<const char*>(b), std::min(a_len, b_len));
  return c != 0 ? c : a_len - b_len;
}

// Writes the collection as a SQLite file at `path` and returns its bytes.
inline std::string WriteAnkiCollection(const AnkiCollection& c, const std::string& path) {
  // sqlite3_open opens an existing file as it is, and a leftover file would make CREATE TABLE
  // fail; removing it starts each collection empty.
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  sqlite3_create_collation(db, "unicase", SQLITE_UTF8, nullptr, CompareNoCase);
  // The trailing BEGIN opens one transaction that the COMMIT below closes after all rows are in.
  Exec(db,
       "CREATE TABLE col (id integer primary key, crt integer not null, mod integer not null,"
       " scm integer not null, ver integer not null, dty integer not null, usn integer not null,"
       " ls integer not null, conf text not null, models text not null, decks text not null,"
       " dconf text not null, tags text not null);"
       "CREATE TABLE notes (id integer primary key, guid text not null, mid integer not null,"
       " mod integer not null, usn integer not null, tags text not null, flds text not null,"
       " sfld integer not null, csum integer not null, flags integer not null, data text not null);"
       "CREATE TABLE cards (id integer primary key, nid integer not null, did integer not null,"
       " ord integer not null, mod integer not null, usn integer not null, type integer not null,"
       " queue integer not null, due integer not null, ivl integer not null, factor integer not null,"
       " reps integer not null, lapses integer not null, left integer not null, odue integer not null,"
       " odid integer not null, flags integer not null, data text not null);"
       "CREATE INDEX ix_cards_nid on cards (nid);"
       "BEGIN");
  // These stay {} in the table schema, where col's models and decks are bound as empty strings
  // instead.
  std::string decks = "{";
  std::string models = "{";
  if (c.table_schema) {
    Exec(db,
         "CREATE TABLE decks (id integer primary key not null, name text not null collate unicase,"
         " mtime_secs integer not null, usn integer not null, common blob not null, kind blob not null);"
         "CREATE UNIQUE INDEX idx_decks_name ON decks (name);"
         "CREATE TABLE notetypes (id integer not null primary key, name text not null collate unicase,"
         " mtime_secs integer not null, usn integer not null, config blob not null)");
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO decks VALUES (?, ?, 0, 0, x'', x'')", -1, &s, nullptr);
    for (const auto& [id, name] : c.decks) {
      std::string stored = name;
      // Each pass replaces the first remaining ::, so A::B::C takes two passes to become A, B and
      // C joined by '\x1f'.
      for (size_t p; (p = stored.find("::")) != std::string::npos;) stored.replace(p, 2, "\x1f");
      sqlite3_bind_int64(s, 1, id);
      sqlite3_bind_text(s, 2, stored.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    // Config: field 3 (css) always, field 1 (kind) = 1 for cloze, as protobuf writes them.
    sqlite3_prepare_v2(db, "INSERT INTO notetypes VALUES (?, 'type', 0, 0, ?)", -1, &s, nullptr);
    for (const auto& [id, cloze] : c.note_types) {
      std::string config = cloze ? std::string("\x08\x01", 2) : std::string();
      config += std::string("\x1a\x03" "a{}", 5);
      sqlite3_bind_int64(s, 1, id);
      sqlite3_bind_blob(s, 2, config.data(), static_cast<int>(config.size()), SQLITE_TRANSIENT);
      sqlite3_step(s);
      sqlite3_reset(s);
    }
    sqlite3_finalize(s);
  } else {
    for (const auto& [id, name] : c.decks) {
      // decks starts as {, so a size above 1 means an earlier entry is there and a comma is
      // needed.
      if (decks.size() > 1) decks += ",";
      decks += "\"" + std::to_string(id) + "\":{\"id\":" + std::to_string(id) + ",\"name\":" + JsonString(name) +
               ",\"conf\":1,\"desc\":\"\",\"dyn\":0}";
    }
    for (const auto& [id, cloze] : c.note_types) {
      if (models.size() > 1) models += ",";
      models += "\"" + std::to_string(id) + "\":{\"id\":" + std::to_string(id) + ",\"name\":\"type\",\"type\":" +
                (cloze ? "1" : "0") + ",\"flds\":[{\"name\":\"Front\",\"ord\":0}],\"css\":\".card {}\"}";
    }
  }
  decks += "}";
  models += "}";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO col VALUES (1, 0, 0, 0, 11, 0, 0, 0, '{}', ?, ?, '{}', '{}')", -1, &s,
                     nullptr);
  sqlite3_bind_text(s, 1, c.table_schema ? "" : models.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, c.table_schema ? "" : decks.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_step(s);
  sqlite3_finalize(s);

  sqlite3_stmt* note = nullptr;
  sqlite3_stmt* card = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes VALUES (?, 'g', ?, 0, 0, '', ?, 0, 0, 0, '')", -1, &note, nullptr);
  // A NULL id lets SQLite assign the card's integer primary key; the fourth parameter fills odid
  // with the home deck.
  sqlite3_prepare_v2(db, "INSERT INTO cards VALUES (NULL, ?, ?, ?, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, ?, 0, '')", -1,
                     &card, nullptr);
  for (const AnkiNote& n : c.notes) {
    sqlite3_bind_int64(note, 1, n.id);
    sqlite3_bind_int64(note, 2, n.note_type);
    // Bound with its explicit size so the whole field string, separators included, is stored.
    sqlite3_bind_text(note, 3, n.fields.data(), static_cast<int>(n.fields.size()), SQLITE_TRANSIENT);
    sqlite3_step(note);
    sqlite3_reset(note);
    for (const AnkiNote::Card& k : n.cards) {
      sqlite3_bind_int64(card, 1, n.id);
      sqlite3_bind_int64(card, 2, k.deck);
      sqlite3_bind_int(card, 3, k.ord);
      sqlite3_bind_int64(card, 4, k.home_deck);
      sqlite3_step(card);
      sqlite3_reset(card);
    }
  }
  sqlite3_finalize(note);
  sqlite3_finalize(card);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  // Read back only after sqlite3_close, so the file holds the committed rows.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string ZstdCompress(const std::string& bytes) {
  // The buffer is sized to zstd's worst case, then cut to the length compressed at level 3.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd");
  out.resize(n);
  return out;
}

// A zip at `path` with the given entries, in order.
inline void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::filesystem::remove(path);
  int error = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!z) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, bytes] : entries) {
    // With freep 0 the source borrows bytes without copying. libzip reads sources when zip_close
    // writes the archive, so entries must outlive the close.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip close");
}

// The package of collection `c` in `format` ("collection.anki2", ".anki21" or ".anki21b"), with
// the stub older collection a package of a newer format carries beside it.
inline void WriteAnkiPackage(const std::string& path, const AnkiCollection& c, const std::string& format) {
  // One temporary path serves both collections. Each call removes the file first and returns its
  // bytes, so the main bytes are held before the stub overwrites the file.
  const std::string db_path = path + ".db";
  std::string db = WriteAnkiCollection(c, db_path);
  std::vector<std::pair<std::string, std::string>> entries;
  if (format != "collection.anki2") {
    AnkiCollection stub;
    stub.decks = {{1, "Default"}};
    stub.note_types = {{5, false}};
    // One note of type 5 with a single card in deck 1.
    stub.notes = {{1, 5, "Please update to the latest version\x1f", {{1}}}};
    entries.emplace_back("collection.anki2", WriteAnkiCollection(stub, db_path));
  }
  // Only the newest format's collection and media are zstd-compressed; the stub stays plain.
  if (format == "collection.anki21b") db = ZstdCompress(db);
  entries.emplace_back(format, std::move(db));
  entries.emplace_back("media", format == "collection.anki21b" ? ZstdCompress("") : "{}");
  WriteZip(path, entries);
  std::filesystem::remove(db_path);
}

}  // namespace quibrel::testing
