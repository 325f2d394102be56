#pragma once
// The per-user document the server keeps under "meta" and returns as the
// sign-in reply's last field: {"rawData":{"WeaponsLoadouts":"...","ClassKit":0}}.
#include <string>
#include <string_view>

namespace Kelt {

class qn_UserMetaData {
 public:
  struct RawData {
    std::string WeaponsLoadouts;  // the class loadouts' text
    int ClassKit = 0;             // the chosen class kit
  };
  RawData rawData;

  // The JSON text, no white space.
  std::string ToString() const;
  // Reads the JSON text; missing members keep their defaults. False (and
  // the document as it was) when the text is not that form.
  bool FromString(std::string_view json);
};

}  // namespace Kelt
