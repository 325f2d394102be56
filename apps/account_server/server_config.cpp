/*
 * Turns JSON text into the server's settings, shop prices and save bounds, refusing bad input with
 * a reason in `error`. The settings are parsed and range-checked into a new ServerConfig, while
 * the price and bounds loaders fill one the caller already holds. The shop list has to be loaded
 * before the weapon prices, because loading it empties the shared price map, weapons included.
 * After a false return the map may hold part of a list, so such a config is not fit for use.
 */
#include "server_config.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/engine/json.h"

namespace Kelt::AccountServer {
namespace {
using Kelt::detail::FittingNumber;
using Kelt::detail::ReadJsonValue;
using Kelt::ReadMember;

// Nesting depth is checked on the raw text, so over-deep input is turned away before the parser
// sees it. Parsing runs with exceptions off: broken JSON comes back as a discarded value and gets
// the same answer as a valid non-object such as a bare list.
std::optional<nlohmann::json> ParseObject(const std::string& text, const std::string& name, std::string& error) {
  if (std::string why = JsonDepthProblem(text); !why.empty()) {
    error = name + ": " + why;
    return std::nullopt;
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = name + " is not a JSON object";
    return std::nullopt;
  }
  return j;
}

// An empty file is not an error here; it gives an empty string, which ParseObject then refuses as
// not being a JSON object.
std::optional<std::string> ReadText(const std::string& path, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<nlohmann::json> ReadJson(const std::string& path, std::string& error) {
  auto text = ReadText(path, error);
  if (!text) return std::nullopt;
  return ParseObject(*text, path, error);
}

// A missing key counts as success and leaves `out` at its default. False means the key is there
// but its value did not convert, with the key named in `error`.
template <class T>
bool Take(const nlohmann::json& j, const char* key, T& out, std::string& error) {
  if (!j.contains(key)) return true;
  try {
    ReadJsonValue(j.at(key), out);
    return true;
  } catch (const std::exception& e) {
    error = std::string("bad value for \"") + key + "\": " + e.what();
    return false;
  }
}

}  // namespace

std::optional<ServerConfig> LoadServerConfig(const std::string& path, std::string& error) {
  auto text = ReadText(path, error);
  if (!text) return std::nullopt;
  return ParseServerConfig(*text, path, error);
}

std::optional<ServerConfig> ParseServerConfig(const std::string& text, const std::string& path, std::string& error) {
  auto j = ParseObject(text, path, error);
  if (!j) return std::nullopt;
  ServerConfig c;
  // The && chain stops at the first member that fails, so `error` describes that one and is not
  // overwritten by later members.
  bool ok = Take(*j, "gameVersion", c.gameVersion, error) && Take(*j, "initialCoins", c.initialCoins, error) &&
            Take(*j, "minPasswordLength", c.minPasswordLength, error) &&
            Take(*j, "passwordIterations", c.passwordIterations, error) &&
            Take(*j, "rateLimitPerMinute", c.rateLimitPerMinute, error) &&
            Take(*j, "rateSaveSeconds", c.rateSaveSeconds, error) &&
            Take(*j, "sessionSeconds", c.sessionSeconds, error) &&
            Take(*j, "resetKeySeconds", c.resetKeySeconds, error) &&
            Take(*j, "recentSeconds", c.recentSeconds, error) &&
            Take(*j, "maxPlayTimePerSave", c.maxPlayTimePerSave, error) &&
            Take(*j, "maxValueBytes", c.maxValueBytes, error) &&
            Take(*j, "requireEmailVerification", c.requireEmailVerification, error) &&
            Take(*j, "canRegisterSameEmail", c.canRegisterSameEmail, error) &&
            Take(*j, "publicUrl", c.publicUrl, error) && Take(*j, "nameFilters", c.nameFilters, error) &&
            Take(*j, "clientResults", c.clientResults, error);
  if (!ok) return std::nullopt;
  // Durations are added to the clock: bounded so that never overflows.
  constexpr std::int64_t kTenYears = 10ll * 365 * 24 * 3600;
  // The upper bound comes to 315,360,000 seconds; zero and negative durations are refused as well.
  auto duration = [&](std::int64_t v) { return v >= 1 && v <= kTenYears; };
  // Picks the name of the first setting out of range, or null when they all pass. A rate limit,
  // starting coins or a save period of 0 is accepted; a value size may go up to 1,048,576 bytes.
  const char* bad = c.passwordIterations < 1000 || c.passwordIterations > 10'000'000 ? "passwordIterations"
                    : c.initialCoins < 0                                           ? "initialCoins"
                    : c.minPasswordLength < 1 || c.minPasswordLength > 128         ? "minPasswordLength"
                    : c.rateLimitPerMinute < 0                                     ? "rateLimitPerMinute"
                    : !(c.rateSaveSeconds >= 0 && c.rateSaveSeconds <= 60)         ? "rateSaveSeconds"
                    : !duration(c.sessionSeconds)                                  ? "sessionSeconds"
                    : !duration(c.resetKeySeconds)                                 ? "resetKeySeconds"
                    : !duration(c.recentSeconds)                                   ? "recentSeconds"
                    : c.maxPlayTimePerSave < 1                                     ? "maxPlayTimePerSave"
                    : c.maxValueBytes < 1 || c.maxValueBytes > (1u << 20)          ? "maxValueBytes"
                                                                                   : nullptr;
  if (bad) {
    error = path + ": \"" + bad + "\" is out of range";
    return std::nullopt;
  }
  // Gives a non-empty URL exactly one added slash when it lacks one, so paths can be appended
  // directly. An empty URL stays empty rather than becoming "/".
  if (!c.publicUrl.empty() && c.publicUrl.back() != '/') c.publicUrl += '/';
  return c;
}

bool LoadShopPrices(const std::string& path, ServerConfig& config, std::string& error) {
  auto j = ReadJson(path, error);
  if (!j) return false;
  if (!j->contains("items") || !(*j)["items"].is_array()) {
    error = path + ": no \"items\" list";
    return false;
  }
  // Replaces the whole map, weapon entries included, so LoadWeaponPrices has to run after this and
  // not before.
  config.shopPrices.clear();
  for (const auto& item : (*j)["items"]) {
    // A missing member reads as null and so fails the integer test, as does a price written 500.0.
    if (!item.is_object() || !item.value("type", nlohmann::json()).is_number_integer() ||
        !item.value("id", nlohmann::json()).is_number_integer() ||
        !item.value("price", nlohmann::json()).is_number_integer()) {
      error = path + ": an item needs integer type, id and price";
      return false;
    }
    // Being an integer in JSON does not mean fitting an int: 3000000000 passes the test above and
    // is refused here instead of wrapping.
    auto price = FittingNumber<int>(item["price"]);
    auto type = FittingNumber<int>(item["type"]);
    auto id = FittingNumber<int>(item["id"]);
    if (!price || !type || !id) {
      error = path + ": an item's type, id or price is outside the range of a 32-bit integer";
      return false;
    }
    if (*price < 0) {
      error = path + ": negative price";
      return false;
    }
    if (*type == kWeaponItemType) {
      error = path + ": weapon prices come from the game data's catalogue, not from this list";
      return false;
    }
    // When the list repeats a type and id, the later entry wins.
    config.shopPrices[{*type, *id}] = *price;
  }
  return true;
}

bool LoadWeaponPrices(const std::string& gameDataPath, ServerConfig& config, std::string& error) {
  auto j = ReadJson(gameDataPath, error);
  if (!j) return false;
  // A file without AllWeapons gives an empty list, which succeeds and leaves the shop without
  // weapon prices.
  const nlohmann::json weapons = j->value("AllWeapons", nlohmann::json::array());
  if (!weapons.is_array()) {
    error = gameDataPath + ": AllWeapons is not a list";
    return false;
  }
  // Old weapon entries go first, so that a catalogue shorter than the previous one leaves no stale
  // ids behind. Entries of other types stay.
  for (auto it = config.shopPrices.begin(); it != config.shopPrices.end();)
    it = it->first.first == kWeaponItemType ? config.shopPrices.erase(it) : std::next(it);
  for (size_t i = 0; i < weapons.size(); ++i) {
    // An object without a Price costs 0, whereas an entry that is not an object becomes null and
    // is refused below.
    const nlohmann::json price = weapons[i].is_object() ? weapons[i].value("Price", nlohmann::json(0)) : nlohmann::json();
    if (!price.is_number_integer() || price.get<long long>() < 0 || price.get<long long>() > INT32_MAX) {
      error = gameDataPath + ": AllWeapons[" + std::to_string(i) + "] needs a Price of 0 or more";
      return false;
    }
    // The id is the position in the list: the third weapon is stored under {0, 2}. Reordering the
    // catalogue therefore moves prices to other ids.
    config.shopPrices[{kWeaponItemType, static_cast<int>(i)}] = price.get<int>();
  }
  return true;
}

bool LoadSaveBounds(const std::string& gameDataPath, ServerConfig& config, std::string& error, int matchSeconds,
                    int adCoins) {
  auto j = ReadJson(gameDataPath, error);
  if (!j) return false;
  try {
    const nlohmann::json rewards = j->value("ScoreReward", nlohmann::json::object());
    const nlohmann::json coins = j->value("VirtualCoins", nlohmann::json::object());
    // Falls back to the default both when the section is not an object and when ReadMember yields
    // no value.
    auto num = [](const nlohmann::json& o, const char* key, int fallback) {
      return o.is_object() ? ReadMember<int>(o, key).value_or(fallback) : fallback;
    };
    // The bounds are assigned after every value has been read and derived, so an exception on the
    // way leaves the previous ones in place.
    config.saveBounds = DeriveSaveBounds(num(rewards, "ScorePerKill", 50), num(rewards, "ScorePerHeadShot", 25),
                                         num(rewards, "ScoreForWinMatch", 100), num(rewards, "ScorePerTimePlayed", 3),
                                         num(coins, "CoinScoreValue", 1000),
                                         ReadMember<float>(*j, "PlayerRespawnTime").value_or(5.f), matchSeconds,
                                         adCoins);
  } catch (const std::exception& e) {
    error = gameDataPath + ": bad reward values (" + e.what() + ")";
    return false;
  }
  return true;
}

}  // namespace Kelt::AccountServer
