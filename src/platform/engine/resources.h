#pragma once
// Game data loaded by name from the resource root: "GameData" is
// <root>/GameData.json (or .txt), "maps/Arena" is <root>/maps/Arena.json.
// Names are relative paths inside the root; ".." and absolute names are refused.

#include "platform/engine/json.h"
#include "platform/engine/routine.h"

#include <map>
#include <memory>
#include <optional>
#include <string>

namespace Kelt {

class ResourceRequest final : public AsyncOperation {
 public:
  bool IsDone() const override { return done; }
  bool done = false;
  std::optional<std::string> text;  // set when done and found
  std::string name;
};

class ResourceCache {
 public:
  explicit ResourceCache(std::string root);
  const std::string& root() const { return root_; }
  // The file a name maps to, or empty if the name is not acceptable.
  std::string PathOf(std::string_view name) const;
  std::optional<std::string> LoadText(std::string_view name);
  // Parsed JSON (cached); nullopt and an error log when missing or malformed.
  const Json* LoadJson(std::string_view name);
  std::shared_ptr<ResourceRequest> LoadAsync(std::string_view name);
  // Completes requests made before this frame (called by the frame loop).
  void CompletePending();
  void Forget(std::string_view name);

 private:
  std::string root_;
  std::map<std::string, Json, std::less<>> json_;
  std::vector<std::shared_ptr<ResourceRequest>> pending_;
};

namespace Resources {
// Where game data is found when a device names no root: $KELT_RESOURCES, else
// the first share/kelt/resources folder in or above the running executable's
// folder (an installed prefix, or a build tree, which links one to the
// sources), else the one in or above the folder of Kelt's own library (a
// game's program outside Kelt's prefix). Empty when none is there.
std::string DefaultRoot();

std::optional<std::string> LoadText(std::string_view name);
const Json* LoadJson(std::string_view name);
std::shared_ptr<ResourceRequest> LoadAsync(std::string_view name);
}  // namespace Resources

}  // namespace Kelt
