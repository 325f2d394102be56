#pragma once
// The local key-value store of a device: ints, floats and strings.
// With a file path it is an SQLite database written through on every change
// (a crash loses no value that was set); without one it lives in memory.
// A key holds one type at a time: reading it as another type gives the default.
// A file with bad rows or a damaged page opens with the rows it can read.

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Kelt {

class Prefs {
 public:
  explicit Prefs(std::string path = {});
  ~Prefs();

  int GetInt(std::string_view key, int def = 0) const;
  float GetFloat(std::string_view key, float def = 0.f) const;
  std::string GetString(std::string_view key, std::string_view def = {}) const;
  void SetInt(std::string_view key, int v);
  void SetFloat(std::string_view key, float v);
  void SetString(std::string_view key, std::string_view v);
  bool HasKey(std::string_view key) const;
  void DeleteKey(std::string_view key);
  void DeleteAll();
  void Save();  // values are already durable; kept for callers that ask
  bool persistent() const { return db_ != nullptr; }
  // What opening the file skipped (bad rows, a damaged page), for the log.
  const std::vector<std::string>& loadProblems() const { return loadProblems_; }

 private:
  using Value = std::variant<int, float, std::string>;
  void Store(std::string_view key, const Value& v);
  std::map<std::string, Value, std::less<>> values_;
  std::vector<std::string> loadProblems_;
  struct Db;
  std::unique_ptr<Db> db_;
};

namespace PlayerPrefs {
int GetInt(std::string_view key, int def = 0);
float GetFloat(std::string_view key, float def = 0.f);
std::string GetString(std::string_view key, std::string_view def = {});
void SetInt(std::string_view key, int v);
void SetFloat(std::string_view key, float v);
void SetString(std::string_view key, std::string_view v);
bool HasKey(std::string_view key);
void DeleteKey(std::string_view key);
void DeleteAll();
void Save();
}  // namespace PlayerPrefs

}  // namespace Kelt
