/*
 * Keeps one configuration record per device, builds it from JSON text and answers look-ups on it.
 * The text comes from a blocking load in Instance or from the coroutine AsyncLoadData; both end in
 * BuildFromText, which logs problems and falls back to defaults. The two loaders share one state
 * object, and whichever finishes first supplies the record. Staff log-in builds on the same
 * record: names are cleaned before they are compared, and passwords are checked against salted
 * digests. Coin balances live apart from it, in the player preferences.
 */
#include "core/game_data.h"

#include <cmath>

#include "core/properties_keys.h"
#include "core/text_format.h"
#include "platform/web/crypto.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/resources.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace Kelt {
namespace {

struct GameDataState {
  std::shared_ptr<qn_GameData> data;
  std::shared_ptr<ResourceRequest> request;
  bool loading = false;
  bool cached = false;
};
DeviceStatic<GameDataState> state;

// Never returns null: missing text and invalid JSON both give the default record.
std::shared_ptr<qn_GameData> BuildFromText(const std::optional<std::string>& text) {
  auto record = std::make_shared<qn_GameData>();
  if (!text) {
    Debug::LogError("GameData: the resource \"GameData\" is missing; using the default configuration.");
    return record;
  }
  std::string error;
  auto j = ParseJson(*text, &error);
  if (!j) {
    Debug::LogError("GameData: the resource \"GameData\" is not valid JSON (" + error +
                    "); using the default configuration.");
    return record;
  }
  *record = qn_GameData::FromJson(*j, "GameData.json");
  return record;
}

// One UTF-8 code point at s[i]; a malformed sequence reads as one byte that
// is neither a break nor a space, so it is kept as typed.
constexpr uint32_t kMalformed = 0xFFFFFFFF;
// Sets len to the bytes consumed, 1 on failure, so a caller that advances by len keeps moving. i
// must be below s.size(), as the first byte is read unchecked.
uint32_t DecodeAt(std::string_view s, size_t i, size_t& len) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  // The lead byte gives the length. 0x80 to 0xC1 yield 0, as they cannot start a valid sequence;
  // 0xF5 and above count as 3 here and are refused by the next check.
  size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (n == 0 || c >= 0xF5 || i + n > s.size()) return kMalformed;
  uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return kMalformed;
    // Each continuation byte adds six bits: E2 80 A8 starts as 2, becomes 0x80, then 0x2028, the
    // line separator that IsBreakOrControl matches.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  len = n;
  return cp;
}

// Control characters and line breaks, the Unicode ones included.
bool IsBreakOrControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

// Spaces, including the ones that render as nothing or as a plain space.
bool IsBlank(uint32_t cp) {
  return cp == ' ' || cp == 0xA0 || cp == 0x1680 || cp == 0x180E || (cp >= 0x2000 && cp <= 0x200D) ||
         cp == 0x202F || cp == 0x205F || cp == 0x2060 || cp == 0x3000 || cp == 0xFEFF;
}

}  // namespace

// --- coins ---

std::string VirtualCoin::StoreKey(std::string_view userName) {
  return Text::Format("{0}.{1}", userName, PropertiesKeys::UserCoins());
}

void VirtualCoin::LoadCoins(std::string_view userName) { UserCoins = PlayerPrefs::GetInt(StoreKey(userName), InitialCoins); }

void VirtualCoin::SetCoins(int coins, std::string_view userName) {
  // The stored balance is the base, so a UserCoins value left from another user is not carried
  // over. A negative coins value spends.
  LoadCoins(userName);
  // Widened before adding, because int overflow is undefined. 2147483000 + 1000 gives 2147484000
  // here and is then held at 2147483647.
  long long sum = static_cast<long long>(UserCoins) + coins;
  // Saturate rather than wrap: a wrapped balance would turn a rich player poor.
  if (sum > std::numeric_limits<int>::max()) sum = std::numeric_limits<int>::max();
  if (sum < std::numeric_limits<int>::min()) sum = std::numeric_limits<int>::min();
  UserCoins = static_cast<int>(sum);
  PlayerPrefs::SetInt(StoreKey(userName), UserCoins);
}

// --- modes ---

std::string GameModesEnabled::GetGoalFullName(int goalID) const {
  if (goalID < 0 || goalID >= static_cast<int>(GameGoalsOptions.size())) {
    Debug::LogError(Text::Format("GameData: goal index {0} is outside the goals of {1}.", goalID, ModeName));
    return {};
  }
  return Text::Format("{0} {1}", GameGoalsOptions[static_cast<size_t>(goalID)], GoalName);
}

// --- loading ---

qn_GameData qn_GameData::FromJson(const Json& j, std::string_view source) {
  qn_GameData d;
  try {
    from_json(j, d);
  } catch (const std::exception& e) {
    Debug::LogError(Text::Format("GameData: {0} is damaged ({1}); using the default configuration.", source, e.what()));
    // A fresh record, not d: the exception may have left d half filled.
    return qn_GameData{};
  }
  // At most one rule entry per mode: the first one wins.
  for (size_t i = 0; i < d.gameModes.size(); ++i) {
    for (size_t k = 0; k < i; ++k) {
      if (d.gameModes[k].gameMode == d.gameModes[i].gameMode) {
        Debug::LogError(Text::Format("GameData: {0}: gameModes[{1}] repeats mode {2}; the entry is ignored.", source, i,
                                     d.gameModes[i].gameMode));
        // Erasing moves the next entry into this slot, so i steps back to examine it; k < i keeps
        // i at 1 or more, so the decrement cannot wrap. Modes A, B, A, B end as A, B.
        d.gameModes.erase(d.gameModes.begin() + static_cast<long>(i));
        --i;
        break;
      }
    }
  }
  // A bad digest is only reported: the entry stays, so CheckPlayerName still reserves its name
  // although Verify refuses each password.
  for (size_t i = 0; i < d.GameTeam.size(); ++i)
    if (!d.GameTeam[i].PasswordDigest.empty() && !StaffPassword::IsWellFormed(d.GameTeam[i].PasswordDigest))
      Debug::LogError(Text::Format("GameData: {0}: GameTeam[{1}] ({2}) has no valid password digest; it can never be proved.",
                                   source, i, d.GameTeam[i].UserName));
  // The catalogue: weapon ids index it, so it must not be empty, and its
  // numbers divide and pace (a negative interval or reload never ends).
  if (d.AllWeapons.empty())
    Debug::LogError(Text::Format("GameData: {0}: AllWeapons is empty; no weapon can be used.", source));
  for (size_t i = 0; i < d.AllWeapons.size(); ++i) {
    qn_GunInfo& w = d.AllWeapons[i];
    // Generic, to serve int and float fields alike. NaN, infinity and negatives become 0 in the
    // record itself, because w refers into d.
    auto check = [&](auto& value, std::string_view field) {
      if (std::isfinite(static_cast<double>(value)) && value >= 0) return;
      Debug::LogError(Text::Format("GameData: {0}: AllWeapons[{1}] ({2}): {3} must be 0 or more; 0 is used.", source, i,
                                   w.Name, field));
      value = 0;
    };
    check(w.Damage, "Damage");
    check(w.FireRate, "FireRate");
    check(w.ReloadTime, "ReloadTime");
    check(w.Range, "Range");
    check(w.Price, "Price");
    check(w.LevelUnlock, "LevelUnlock");
    if (w.Name.empty()) Debug::LogError(Text::Format("GameData: {0}: AllWeapons[{1}] has no Name.", source, i));
  }
  const auto& ds = d.DefaultSettings;
  if (ds.defaultFrameRate < 0 || ds.defaultFrameRate >= static_cast<int>(ds.frameRateOptions.size()))
    Debug::LogError(Text::Format("GameData: {0}: DefaultSettings.defaultFrameRate {1} is outside frameRateOptions.",
                                 source, ds.defaultFrameRate));
  return d;
}

qn_GameData& qn_GameData::Instance() {
  GameDataState& st = *state;
  if (!st.data) {
    // A pending asynchronous load is completed now, so no caller ever sees none.
    st.data = BuildFromText(Resources::LoadText(kResourceName));
    st.loading = false;
    // This does not break a waiting AsyncLoadData: it holds its own shared copy of the request and
    // leaves its loop once data is set.
    st.request.reset();
  }
  return *st.data;
}

Routine qn_GameData::AsyncLoadData() {
  if (!state->data && !state->loading) {
    state->loading = true;
    auto request = Resources::LoadAsync(kResourceName);
    state->request = request;
    while (!request->IsDone() && !state->data) co_await NextFrame{};
    // Instance may have built the record during the wait; replacing it would leave references
    // already handed out pointing at a destroyed object.
    if (!state->data) state->data = BuildFromText(request->text);
    state->loading = false;
    state->request.reset();
  } else {
    while (state->loading && !state->data) co_await NextFrame{};
  }
  state->cached = true;
}

bool qn_GameData::isDataCached() { return state->cached; }
bool qn_GameData::isLoading() { return state->loading; }
void qn_GameData::OnDisable() { state->cached = false; }
// Destroys the held record, so references from Instance and pointers from GetWeapon, GetModeInfo
// or FindStaff must not be used afterwards.
void qn_GameData::Unload() { *state = GameDataState{}; }

// --- catalogue ---

const qn_GunInfo* qn_GameData::GetWeapon(int ID) const {
  if (AllWeapons.empty()) {
    Debug::LogError(Text::Format("GameData: the weapon catalogue is empty; no weapon for id {0}.", ID));
    return nullptr;
  }
  // The -1 of GetWeaponID also yields the first weapon, so a caller that must notice an unknown
  // name has to test the id first.
  if (ID < 0 || ID >= static_cast<int>(AllWeapons.size())) return &AllWeapons.front();
  return &AllWeapons[static_cast<size_t>(ID)];
}

int qn_GameData::GetWeaponID(std::string_view gunName) const {
  for (size_t i = 0; i < AllWeapons.size(); ++i)
    if (AllWeapons[i].Name == gunName) return static_cast<int>(i);
  return -1;
}

std::vector<std::string> qn_GameData::AllWeaponStringList() const {
  std::vector<std::string> names;
  names.reserve(AllWeapons.size());
  for (const auto& w : AllWeapons) names.push_back(w.Name);
  return names;
}

// Does not look at isEnabled, so modes not offered in the lobby are found too.
const GameModesEnabled* qn_GameData::GetModeInfo(GameMode mode) const {
  for (const auto& m : gameModes)
    if (m.gameMode == mode) return &m;
  return nullptr;
}

// --- staff ---

std::string qn_GameData::CleanPlayerName(std::string_view name) {
  // Staff names must not be taken by a name that only looks like one: line
  // breaks and controls go wherever they are, blanks at either end.
  std::string out;
  out.reserve(name.size());
  std::vector<std::pair<size_t, bool>> points;  // start in `out`, blank
  for (size_t i = 0, len = 0; i < name.size(); i += len) {
    uint32_t cp = DecodeAt(name, i, len);
    if (IsBreakOrControl(cp)) continue;
    // Taken before the append, so the offset is where this character starts in out; trimming then
    // removes whole characters, even multi-byte blanks.
    points.emplace_back(out.size(), IsBlank(cp));
    out.append(name.substr(i, len));
  }
  size_t b = 0;
  while (b < points.size() && points[b].second) ++b;
  size_t e = points.size();
  while (e > b && points[e - 1].second) --e;
  if (b == e) return {};
  size_t from = points[b].first;
  // The first trimmed trailing blank marks the end. For two spaces, "Al b", a space and a newline,
  // the newline is dropped, b is 2 and e is 6, which leaves bytes 2 to 5, "Al b".
  size_t to = e < points.size() ? points[e].first : out.size();
  return out.substr(from, to - from);
}

// Staff names are tested before the brackets, so a staff name holding '[' still returns 1. Results
// 1 and 2 leave CurrentTeamUser as it was.
int qn_GameData::CheckPlayerName(std::string_view pName) {
  std::string name = CleanPlayerName(pName);
  for (const auto& staff : GameTeam)
    if (!staff.UserName.empty() && staff.UserName == name) return 1;
  if (name.find_first_of("[{") != std::string::npos) return 2;
  CurrentTeamUser.reset();
  return 0;
}

// A wrong password does not end the loop, so entries sharing one name are each tried with their
// own digest. On false, CurrentTeamUser keeps its earlier value.
bool qn_GameData::CheckPasswordUse(std::string_view PName, std::string_view Pass) {
  std::string name = CleanPlayerName(PName);
  for (const auto& staff : GameTeam) {
    if (staff.UserName.empty() || staff.UserName != name) continue;
    if (StaffPassword::Verify(Pass, staff.PasswordDigest)) {
      CurrentTeamUser = staff;
      return true;
    }
  }
  return false;
}

const GameTeamInfo* qn_GameData::FindStaff(std::string_view PName) const {
  std::string name = CleanPlayerName(PName);
  for (const auto& staff : GameTeam)
    if (!staff.UserName.empty() && staff.UserName == name) return &staff;
  return nullptr;
}

std::string qn_GameData::RolePrefix() const {
  if (!CurrentTeamUser || CurrentTeamUser->UserName.empty()) return {};
  return Text::Format("<color=#{1}>[{0}]</color>", CurrentTeamUser->m_Role,
                      Text::ColorToHex(CurrentTeamUser->m_Color, true));
}

// --- staff digests ---

namespace StaffPassword {
namespace {
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10'000'000;  // bounds the cost a damaged asset can impose

struct Parsed {
  int iterations = 0;
  std::string salt;
  std::string hash;
};

std::optional<Parsed> Parse(std::string_view d) {
  auto cut = [&](std::string_view& s) {
    size_t p = s.find('$');
    // With no '$' left, head takes the whole rest and s becomes empty, so a digest with too few
    // fields fails the empty tests below.
    std::string_view head = s.substr(0, p);
    s = p == std::string_view::npos ? std::string_view{} : s.substr(p + 1);
    return head;
  };
  if (d.empty()) return std::nullopt;
  std::string_view rest = d;
  std::string_view algo = cut(rest);
  std::string_view iter = cut(rest);
  std::string_view salt = cut(rest);
  std::string_view hash = rest;
  if (algo != kAlgorithm || iter.empty() || salt.empty() || hash.empty() || hash.find('$') != std::string_view::npos)
    return std::nullopt;
  Parsed p;
  auto [ptr, ec] = std::from_chars(iter.data(), iter.data() + iter.size(), p.iterations);
  // The whole field must be a number: "1000x" parses as 1000 but stops before the end and is
  // refused.
  if (ec != std::errc() || ptr != iter.data() + iter.size()) return std::nullopt;
  if (p.iterations < kMinIterations || p.iterations > kMaxIterations) return std::nullopt;
  auto s = Crypto::Base64Decode(salt);
  auto h = Crypto::Base64Decode(hash);
  if (!s || !h || s->size() < 8 || h->size() < 16) return std::nullopt;
  p.salt = std::move(*s);
  p.hash = std::move(*h);
  return p;
}
}  // namespace

// iterations must lie between kMinIterations and kMaxIterations, or Parse refuses the digest made
// here. Base64 text holds no '$', so the separators stay unambiguous.
std::string MakeDigest(std::string_view password, int iterations) {
  std::string salt = Crypto::RandomBytes(16);
  std::string hash = Crypto::Pbkdf2(Crypto::PbkdfHash::Sha256, password, salt, iterations, 32);
  return Text::Format("{0}${1}${2}${3}", kAlgorithm, iterations, Crypto::Base64Encode(salt), Crypto::Base64Encode(hash));
}

bool Verify(std::string_view password, std::string_view digest) {
  auto p = Parse(digest);
  if (!p) return false;
  // Salt, count and output length come from the stored digest, so entries made with different
  // iteration counts still verify.
  std::string h = Crypto::Pbkdf2(Crypto::PbkdfHash::Sha256, password, p->salt, p->iterations, p->hash.size());
  return Crypto::ConstantTimeEquals(h, p->hash);
}

bool IsWellFormed(std::string_view digest) { return Parse(digest).has_value(); }

}  // namespace StaffPassword
}  // namespace Kelt
