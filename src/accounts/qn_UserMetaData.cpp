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
  RawData read = rawData;
  try {
    if (auto r = j->find("rawData"); r != j->end() && !r->is_null()) {
      if (!r->is_object()) return false;
      if (auto w = r->find("WeaponsLoadouts"); w != r->end() && !w->is_null()) read.WeaponsLoadouts = w->get<std::string>();
      if (auto k = r->find("ClassKit"); k != r->end() && !k->is_null()) read.ClassKit = k->get<int>();
    }
  } catch (const std::exception&) {
    return false;
  }
  rawData = std::move(read);
  return true;
}

}  // namespace Kelt
