#pragma once
// Settings records read from their asset's JSON.

#include "core/text_format.h"
#include "platform/engine/json.h"
#include "platform/engine/log.h"

#include <exception>
#include <string_view>

namespace Kelt {

// The record `j` holds; a damaged asset logs "<source>: <why>" and yields
// the record's defaults, never half of the asset.
template <class T>
T ReadSettingsRecord(const Json& j, std::string_view source) {
  T record;
  try {
    from_json(j, record);
  } catch (const std::exception& e) {
    Debug::LogError(Text::Format("{0}: {1}", source, e.what()));
    return T{};
  }
  return record;
}

}  // namespace Kelt
