// Every JSON loader the game and the account server have, fed the same
// bytes: the game data, a map, the account settings, the server's settings,
// the account metadata document, the shop, operator and customizer assets,
// the purchases line, a customizer choice, and the scene builder (the input as one
// object entry, and each entry of its "objects"). Each must refuse or read;
// none may crash, hang or misbehave under the sanitizers.
#include "fuzz.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_UserMetaData.h"
#include "core/game_data.h"
#include "core/settings_record.h"
#include "platform/engine/device.h"
#include "progression/qn_CustomizerData.h"
#include "progression/qn_PlayerSelectorData.h"
#include "progression/qn_ShopData.h"
#include "platform/engine/json.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/scene.h"
#include "platform/physics/map.h"
#include "server_config.h"

using namespace Kelt;

namespace {

Device& TheDevice() {
  // Templates named by an input resolve against the shipped game data.
  static Device device("fuzz", DeviceOptions{Resources::DefaultRoot(), {}, 0.0, 1, false});
  return device;
}

void Build(const Json& entry, Device& d) {
  if (!entry.is_object()) return;
  Scene& scene = d.scenes().activeScene();
  if (GameObject* go = BuildObject(entry, scene, nullptr, ObjectBuildContext{"fuzz.json"})) Destroy(go);
  d.RunDeferredDestroys();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Device& d = TheDevice();
  DeviceScope scope(d);
  std::string error;
  if (auto j = ParseJson(text, &error)) {
    qn_GameData::FromJson(*j, "fuzz.json");
    PlayerSelector::qn_PlayerSelectorData::FromJson(*j, "fuzz.json");
    qn_CustomizerData::FromJson(*j, "fuzz.json");
    ReadSettingsRecord<qn_ShopData>(*j, "fuzz.json");
    Build(*j, d);
    if (j->is_object())
      if (auto objs = j->find("objects"); objs != j->end() && objs->is_array())
        for (size_t i = 0; i < objs->size() && i < 64; ++i) Build((*objs)[i], d);
  }
  MapData::Parse(text, "maps/fuzz.json", &error);
  qn_PortaProDataBase settings;
  settings.Load(text, &error);
  AccountServer::ParseServerConfig(text, "fuzz.json", error);
  qn_UserMetaData meta;
  meta.FromString(text);
  qn_ShopData::ReadPurchases(text);
  qn_CustomizerData::ParseLine(text);
  d.log().Clear();
  return 0;
}

namespace kelt_fuzz {

std::vector<std::vector<uint8_t>> Seeds() {
  std::vector<std::vector<uint8_t>> out;
  const std::string root = Resources::DefaultRoot();
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != std::filesystem::end(it);
       it.increment(ec)) {
    if (it->path().extension() != ".json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    out.emplace_back(s.begin(), s.end());
  }
  for (const char* s : {R"({"objects": [{"name": "A", "template": "Player1", "components": [{"type": "Camera"}]}]})",
                        R"({"name": "B", "children": [{"name": "C", "layer": 3, "position": [1, 2, 3]}]})",
                        R"({"rawData": {"WeaponsLoadouts": "1&2", "ClassKit": 1}})"})
    out.emplace_back(s, s + std::char_traits<char>::length(s));
  return out;
}

std::vector<std::vector<uint8_t>> Dictionary() {
  std::vector<std::vector<uint8_t>> out;
  for (const char* t : {"{", "}", "[", "]", "\"", ":", ",", "null", "true", "1e308", "-1e308", "18446744073709551616",
                        "2147483648", "-0.0", "\\u0000", "\"template\": \"Player1\"", "\"type\": 7", "\"name\": null",
                        "[[[[[[[[[[[[[[[[", "\"geometry\"", "\"position\": [1e7, 0, 1e7]", "\"layer\": 40"})
    out.emplace_back(t, t + std::char_traits<char>::length(t));
  return out;
}

}  // namespace kelt_fuzz
