/*
 * Writes the per-user document as JSON and reads it back, replacing the stored data only once the
 * whole text has been read.
 */
#include "accounts/qn_UserMetaData.h"

#include "platform/engine/json.h"

namespace Kelt {

std::string qn_UserMetaData::ToString() const {
  Json raw = Json::object();
  raw["WeaponsLoadouts"] = rawData.WeaponsLoadouts;
  raw["ClassKit"] = rawData.ClassKit;
  Json j = Json::object();
  j["rawData"] = std::move(raw);
  return j.dump();
}

bool qn_UserMetaData::FromString(std::string_view json) {
  auto j = ParseJson(json);
  if (!j || !j->is_object()) return false;
  // Values go into a copy first, so a failure at ClassKit does not leave a new WeaponsLoadouts
  // behind.
  RawData read = rawData;
  try {
    if (auto r = j->find("rawData"); r != j->end() && !r->is_null()) {
      if (!r->is_object()) return false;
      if (auto w = ReadMember<std::string>(*r, "WeaponsLoadouts")) read.WeaponsLoadouts = std::move(*w);
      if (auto k = ReadMember<int>(*r, "ClassKit")) read.ClassKit = *k;
    }
  } catch (const std::exception&) {
    return false;
  }
  rawData = std::move(read);
  return true;
}

}  // namespace Kelt
