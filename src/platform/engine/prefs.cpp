/*
 * Keeps typed settings in a map and, if a path is given, mirrors every change to a SQLite table.
 * The constructor loads the whole table once; after that reads touch only the map, and writes
 * change the map first and the table right after. An empty path gives a store that lives in memory
 * only. The PlayerPrefs functions forward to the store of the current device.
 */
#include "platform/engine/prefs.h"

#include "platform/engine/device.h"
#include "platform/engine/log.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Kelt {

struct Prefs::Db {
  sqlite3* db = nullptr;
  sqlite3_stmt* upsert = nullptr;
  sqlite3_stmt* remove = nullptr;
  // Statements are finalized before the connection closes, because SQLite refuses to close while
  // any remain. Finalizing null does nothing, so a half-built Db can be destroyed too.
  ~Db() {
    sqlite3_finalize(upsert);
    sqlite3_finalize(remove);
    if (db) sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      // The message is copied before SQLite's buffer is freed, then thrown.
      std::string m = err ? err : "sqlite error";
      sqlite3_free(err);
      throw std::runtime_error(m);
    }
  }
};

namespace {
// Finalizes on every path, a throw included (an open statement keeps the
// connection from closing).
struct Statement {
  sqlite3_stmt* s = nullptr;
  ~Statement() { sqlite3_finalize(s); }
};
}  // namespace

// Types are stored as 0 int, 1 float, 2 string.
Prefs::Prefs(std::string path) {
  if (path.empty()) return;
  auto db = std::make_unique<Db>();
  // SQLite usually hands out a connection even when opening fails, so the error text can be read
  // from it and the destructor closes it.
  if (sqlite3_open(path.c_str(), &db->db) != SQLITE_OK)
    throw std::runtime_error("cannot open " + path + ": " + sqlite3_errmsg(db->db));
  // With full sync in WAL mode each commit reaches the disk before the call returns, at the price
  // of a sync per write.
  db->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  // The value column has no declared type, so SQLite keeps integers, reals and text as they were
  // bound, and the loader can check them against the type code.
  db->Exec("CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value)");
  if (sqlite3_prepare_v2(db->db, "INSERT INTO prefs(key,type,value) VALUES(?,?,?) "
                                 "ON CONFLICT(key) DO UPDATE SET type=excluded.type, value=excluded.value",
                         -1, &db->upsert, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db->db, "DELETE FROM prefs WHERE key=?", -1, &db->remove, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prefs schema: ") + sqlite3_errmsg(db->db));
  // Declared after db and so destroyed before it when a throw unwinds.
  Statement q;
  if (sqlite3_prepare_v2(db->db, "SELECT key,type,value FROM prefs", -1, &q.s, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("prefs read: ") + sqlite3_errmsg(db->db));
  // A bad row is skipped and the rest kept; a damaged page ends the read
  // with what came before it.
  int skipped = 0, rc = SQLITE_ROW;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    const unsigned char* k = sqlite3_column_text(q.s, 0);
    if (!k) {
      ++skipped;
      continue;
    }
    std::string key(reinterpret_cast<const char*>(k), static_cast<size_t>(sqlite3_column_bytes(q.s, 0)));
    const sqlite3_int64 type = sqlite3_column_int64(q.s, 1);
    // Read before any text conversion, after which SQLite no longer defines the reported type.
    const int valueType = sqlite3_column_type(q.s, 2);
    if (type == 0 && valueType == SQLITE_INTEGER) {
      const sqlite3_int64 v = sqlite3_column_int64(q.s, 2);
      // A value such as 3000000000 is above the int limit of 2147483647 and is skipped instead of
      // wrapping round.
      if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        ++skipped;
        continue;
      }
      values_[key] = static_cast<int>(v);
    } else if (type == 1 && (valueType == SQLITE_FLOAT || valueType == SQLITE_INTEGER)) {
      const double v = sqlite3_column_double(q.s, 2);
      // The negated form also rejects NaN, for which the comparison is false. A value of 1e39 is
      // beyond float's range of about 3.4e38.
      if (!(std::fabs(v) <= std::numeric_limits<float>::max())) {
        ++skipped;
        continue;
      }
      values_[key] = static_cast<float>(v);
    } else if (type == 2 && valueType != SQLITE_BLOB) {
      const unsigned char* t = sqlite3_column_text(q.s, 2);
      // The byte count keeps text with embedded zeros whole; a NULL value becomes an empty string.
      values_[key] = t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(q.s, 2)))
                       : std::string();
    } else {
      ++skipped;
    }
  }
  if (skipped > 0)
    loadProblems_.push_back("Local store: " + std::to_string(skipped) + " unreadable entries skipped in " + path);
  if (rc != SQLITE_DONE)
    loadProblems_.push_back("Local store: " + path + " is damaged (" + sqlite3_errmsg(db->db) + "); kept the " +
                            std::to_string(values_.size()) + " entries read before the damage");
  // Handed over last, so a throw above closes the connection. A damaged read does not throw: the
  // store stays open for writes and the problem is only recorded.
  db_ = std::move(db);
}

Prefs::~Prefs() = default;

// The map is updated first, so the new value can be read back even if the disk write fails, which
// is logged and not thrown.
void Prefs::Store(std::string_view key, const Value& v) {
  values_.insert_or_assign(std::string(key), v);
  if (!db_) return;
  sqlite3_stmt* s = db_->upsert;
  // A statement that has been stepped must be reset before it accepts new bindings.
  sqlite3_reset(s);
  // The view need not end in a zero, hence the explicit length; SQLITE_TRANSIENT makes SQLite take
  // its own copy.
  sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  // The variant's index is the stored type code, so reordering its alternatives would make
  // existing rows unreadable or misread.
  sqlite3_bind_int(s, 2, static_cast<int>(v.index()));
  if (auto* i = std::get_if<int>(&v))
    sqlite3_bind_int(s, 3, *i);
  else if (auto* f = std::get_if<float>(&v))
    sqlite3_bind_double(s, 3, *f);
  else {
    auto& str = std::get<std::string>(v);
    sqlite3_bind_text(s, 3, str.data(), static_cast<int>(str.size()), SQLITE_TRANSIENT);
  }
  if (sqlite3_step(s) != SQLITE_DONE)
    Debug::LogError("Local store: could not write '" + std::string(key) + "': " + sqlite3_errmsg(db_->db));
}

// There is no conversion between types: a key stored as float 2.0 gives the default here, just
// like a missing key.
int Prefs::GetInt(std::string_view key, int def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  auto* v = std::get_if<int>(&it->second);
  return v ? *v : def;
}
float Prefs::GetFloat(std::string_view key, float def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  auto* v = std::get_if<float>(&it->second);
  return v ? *v : def;
}
std::string Prefs::GetString(std::string_view key, std::string_view def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::string(def);
  auto* v = std::get_if<std::string>(&it->second);
  return v ? *v : std::string(def);
}
void Prefs::SetInt(std::string_view key, int v) { Store(key, v); }
void Prefs::SetFloat(std::string_view key, float v) { Store(key, v); }
void Prefs::SetString(std::string_view key, std::string_view v) { Store(key, std::string(v)); }
bool Prefs::HasKey(std::string_view key) const { return values_.find(key) != values_.end(); }

// A missing key is harmless in both the map and the table.
void Prefs::DeleteKey(std::string_view key) {
  auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
  if (!db_) return;
  sqlite3_reset(db_->remove);
  sqlite3_bind_text(db_->remove, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  sqlite3_step(db_->remove);
}

void Prefs::DeleteAll() {
  values_.clear();
  // Exec throws on failure, unlike the single-key writes, and the map is already empty by then.
  if (db_) db_->Exec("DELETE FROM prefs");
}

// Nothing is left to flush, because each write above is committed by its own statement.
void Prefs::Save() {}

namespace PlayerPrefs {
// The device is looked up on each call, so these follow a change of the current device.
int GetInt(std::string_view k, int d) { return Device::Current().prefs().GetInt(k, d); }
float GetFloat(std::string_view k, float d) { return Device::Current().prefs().GetFloat(k, d); }
std::string GetString(std::string_view k, std::string_view d) { return Device::Current().prefs().GetString(k, d); }
void SetInt(std::string_view k, int v) { Device::Current().prefs().SetInt(k, v); }
void SetFloat(std::string_view k, float v) { Device::Current().prefs().SetFloat(k, v); }
void SetString(std::string_view k, std::string_view v) { Device::Current().prefs().SetString(k, v); }
bool HasKey(std::string_view k) { return Device::Current().prefs().HasKey(k); }
void DeleteKey(std::string_view k) { Device::Current().prefs().DeleteKey(k); }
void DeleteAll() { Device::Current().prefs().DeleteAll(); }
void Save() { Device::Current().prefs().Save(); }
}  // namespace PlayerPrefs

}  // namespace Kelt
