#pragma once
// A finished account request, classified the way the account replies are
// read: success is a token in the text, never an HTTP status.
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/json.h"
#include "platform/web/web.h"

namespace Kelt {

class PortaResult {
 public:
  enum class Status { Success = 0, Error = 1, Unknown = 2 };

  explicit PortaResult(std::shared_ptr<WebRequest> request);

  std::shared_ptr<WebRequest> request;
  Status resultState = Status::Unknown;

  // The reply body; when its first 7 characters contain "success", the body
  // without those 7 characters (cut by length, not by token).
  std::string Text() const;
  bool isError() const { return resultState == Status::Error; }
  bool isEqual(std::string_view txt) const { return Text().find(txt) != std::string::npos; }
  void Print() const;
  void PrintError() const;

  // Parses Text() as the JSON form of T; missing members keep their defaults.
  // False (record left as it was where it failed) when it is not that form.
  template <class T>
  bool FromJson(T& record) const {
    return FromJsonText(Text(), record);
  }
  template <class T>
  T FromJson() const {
    T record{};
    FromJson(record);
    return record;
  }

  // The classification rule on its own: transport failure -> Error; the
  // first 7 characters containing "success" -> Success; else Unknown.
  static Status Classify(bool transportFailed, std::string_view body);
  static std::string TextOf(std::string_view body);

 private:
  std::string TransportError() const;
};

}  // namespace Kelt
