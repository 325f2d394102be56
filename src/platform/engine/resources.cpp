/*
 * Finds the resource folder and loads named files below it as text or parsed JSON. PathOf turns a
 * name into a path, LoadText reads that file anew on each call, and LoadJson parses the text and
 * keeps the result in json_. LoadAsync just queues a request; the file is read when
 * CompletePending runs. The functions in Resources pass their calls to the current device's cache.
 */
#include "platform/engine/resources.h"

#include "platform/engine/device.h"
#include "platform/engine/log.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Kelt {

namespace {
// The first <dir or a parent>/share/kelt/resources; a few levels cover bin/
// or lib/ of a prefix and build/apps/<app>/ or build/tests/<area>/.
std::string ResourcesAbove(std::filesystem::path dir) {
  std::error_code ec;
  // Tries dir and up to four parents: from /opt/kelt/bin the second try is
  // /opt/kelt/share/kelt/resources. The parent of the root folder is itself, hence the break
  // below.
  for (int up = 0; up < 5 && !dir.empty(); ++up, dir = dir.parent_path()) {
    std::filesystem::path candidate = dir / "share" / "kelt" / "resources";
    if (std::filesystem::is_directory(candidate, ec)) return candidate.string();
    if (dir == dir.root_path()) break;
  }
  return {};
}
}  // namespace

std::string Resources::DefaultRoot() {
  if (const char* env = std::getenv("KELT_RESOURCES"); env && *env) return env;
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec)
    if (std::string found = ResourcesAbove(exe.parent_path()); !found.empty()) return found;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&Resources::DefaultRoot), &info) && info.dli_fname) {
    std::filesystem::path lib = std::filesystem::weakly_canonical(info.dli_fname, ec);
    if (!ec) return ResourcesAbove(lib.parent_path());
  }
  return {};
}

ResourceCache::ResourceCache(std::string root) : root_(std::move(root)) {}

std::string ResourceCache::PathOf(std::string_view name) const {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) return {};
  std::filesystem::path rel(name);
  for (auto& part : rel)
    if (part == ".." || part == ".") return {};
  // The first existing file wins, so "GameData" prefers GameData.json to GameData.txt. The empty
  // extension comes last and lets a name carry its own.
  for (const char* ext : {".json", ".txt", ""}) {
    std::filesystem::path p = std::filesystem::path(root_) / (std::string(name) + ext);
    std::error_code ec;
    if (std::filesystem::is_regular_file(p, ec)) return p.string();
  }
  return {};
}

std::optional<std::string> ResourceCache::LoadText(std::string_view name) {
  std::string path = PathOf(name);
  if (path.empty()) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

const Json* ResourceCache::LoadJson(std::string_view name) {
  // The pointer refers to the map's own element, which later insertions don't move; it holds until
  // Forget erases that name. Failures aren't cached, so the next call reads the file again.
  if (auto it = json_.find(name); it != json_.end()) return &it->second;
  auto text = LoadText(name);
  if (!text) return nullptr;
  std::string error;
  auto j = ParseJson(*text, &error);
  if (!j) {
    Debug::LogError("Resource '" + std::string(name) + "' is not valid JSON: " + error);
    return nullptr;
  }
  auto [it, _] = json_.emplace(std::string(name), std::move(*j));
  return &it->second;
}

std::shared_ptr<ResourceRequest> ResourceCache::LoadAsync(std::string_view name) {
  auto r = std::make_shared<ResourceRequest>();
  r->name = std::string(name);
  pending_.push_back(r);
  return r;
}

void ResourceCache::CompletePending() {
  if (pending_.empty()) return;
  // Takes the whole queue first, so requests added later wait for the next call. A missing file
  // still ends with done set, but with text empty.
  auto batch = std::move(pending_);
  pending_.clear();
  for (auto& r : batch) {
    r->text = LoadText(r->name);
    r->done = true;
  }
}

void ResourceCache::Forget(std::string_view name) {
  if (auto it = json_.find(name); it != json_.end()) json_.erase(it);
}

namespace Resources {
std::optional<std::string> LoadText(std::string_view name) { return Device::Current().resources().LoadText(name); }
const Json* LoadJson(std::string_view name) { return Device::Current().resources().LoadJson(name); }
std::shared_ptr<ResourceRequest> LoadAsync(std::string_view name) {
  return Device::Current().resources().LoadAsync(name);
}
}  // namespace Resources

}  // namespace Kelt
