/*
 * Builds the local-store key names that depend on the user or the application, and stores booleans
 * as the integers 1 and 0.
 */
#include "core/properties_keys.h"

#include "core/settings_keys.h"
#include "core/text_format.h"
#include "platform/engine/device.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"

namespace Kelt {
const std::string& ApplicationIdentity::companyName() { return Application::companyName(); }
const std::string& ApplicationIdentity::productName() { return Application::productName(); }
// Changes the prefix of keys built afterwards; entries saved under the old names are not moved.
void ApplicationIdentity::Set(std::string company, std::string product) {
  Application::SetIdentity(std::move(company), std::move(product));
}

// With "Ann" stored as the user name the key is "Ann.kelt.coins", so each nickname has its own
// entry.
std::string PropertiesKeys::UserCoins() {
  return Text::Format("{0}.kelt.coins", PlayerPrefs::GetString(SettingsKeys::UserName));
}

std::string PropertiesKeys::PlayerClassKey() {
  return Text::Format("{0}.playerclass", ApplicationIdentity::productName());
}

std::string PropertiesKeys::GetUniqueKey(std::string_view key) {
  return Text::Format("{0}.{1}.{2}", ApplicationIdentity::companyName(), ApplicationIdentity::productName(), key);
}

// A stored 2 reads as false even when the default is true.
bool PropertiesKeys::GetBoolPrefs(std::string_view key, bool defaultValue) {
  return PlayerPrefs::GetInt(key, defaultValue ? 1 : 0) == 1;
}

void PropertiesKeys::SetBoolPrefs(std::string_view key, bool value) { PlayerPrefs::SetInt(key, value ? 1 : 0); }

}  // namespace Kelt
