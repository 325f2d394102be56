#pragma once
#include <optional>
#include <string>

#include "account_service.h"

namespace Kelt::AccountServer {

// Reads the server's settings file (JSON). Missing members keep their
// defaults; a malformed file gives nullopt and the reason in `error`.
std::optional<ServerConfig> LoadServerConfig(const std::string& path, std::string& error);
// The same from the file's text (`path` names it in errors).
std::optional<ServerConfig> ParseServerConfig(const std::string& text, const std::string& path, std::string& error);
// Applies a shop price list file of the items that are not weapons:
// {"items": [{"type": 1, "id": 3, "price": 500}, ...]}. A weapon (type 0)
// there is refused: weapon prices come from the game's catalogue.
bool LoadShopPrices(const std::string& path, ServerConfig& config, std::string& error);
// Weapon prices (type 0, id = catalogue index) from the game data file's
// AllWeapons, the list the game's own shop reads.
bool LoadWeaponPrices(const std::string& gameDataPath, ServerConfig& config, std::string& error);
inline constexpr int kWeaponItemType = 0;

// Derives the save bounds from the game data file's rewards (ScoreReward,
// VirtualCoins, PlayerRespawnTime; missing members keep the game's
// defaults) with the longest match and the advertisement's coins.
bool LoadSaveBounds(const std::string& gameDataPath, ServerConfig& config, std::string& error, int matchSeconds = 1200,
                    int adCoins = 100);

}  // namespace Kelt::AccountServer
