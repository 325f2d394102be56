/*
 * Helpers for the account code: request hashes, random keys, number parsing, duration text and the
 * credentials cipher. The overloads without a secret take it from the account settings and pass it
 * to the full versions. Encrypt and Decrypt share one key derivation, so a text can be read back
 * only with the same secret and salt. Both return empty text when the input is empty, the settings
 * are absent or a cipher step fails.
 */
#include "accounts/qn_DataBaseUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "accounts/qn_PortaProDataBase.h"
#include "platform/web/crypto.h"
#include "platform/engine/log.h"
#include "platform/engine/math.h"
#include "platform/engine/device.h"
#include "platform/engine/scene.h"

namespace Kelt {
namespace {

// Key and IV for the credentials cipher.
std::pair<std::string, std::string> CipherKey(std::string_view secret, std::string_view salt) {
  // One derivation yields 48 bytes: 0 to 31 become the key, 32 to 47 the IV. The same secret and
  // salt always give the same pair, so neither is stored with the text; changing the hash, the
  // round count or the split would make stored texts unreadable.
  std::string dk = Crypto::Pbkdf2(Crypto::PbkdfHash::Sha1, secret, salt, 1000, 48);
  return {dk.substr(0, 32), dk.substr(32, 16)};
}

std::string D2(long long v) {
  char buf[32];
  // The sign is written separately so that the padding covers the digits: -5 becomes "-05", where
  // a plain two-wide format would give "-5".
  if (v < 0)
    std::snprintf(buf, sizeof buf, "-%02lld", -v);
  else
    std::snprintf(buf, sizeof buf, "%02lld", v);
  return buf;
}

}  // namespace

WebForm qn_DataBaseUtils::CreateForm(bool addBasicHash, int accountId) {
  WebForm form;
  if (addBasicHash) form.AddField("hash", RequestHash(std::to_string(accountId)));
  return form;
}

std::string qn_DataBaseUtils::Md5Sum(std::string_view input) {
  return Crypto::ToHex(Crypto::Md5(Crypto::Utf8ToAscii(input)), true);
}

std::string qn_DataBaseUtils::RequestHash(std::string_view inputs, std::string_view secret) {
  // Joined without a separator, inputs first; the other side has to build the same text to get the
  // same hash.
  std::string text(inputs);
  text += secret;
  return Crypto::ToHex(Crypto::Md5(Crypto::Utf8ToAscii(text)));
}

std::string qn_DataBaseUtils::RequestHash(std::string_view inputs) {
  const qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  return RequestHash(inputs, data ? std::string_view(data->SecretKey) : std::string_view());
}

std::string qn_DataBaseUtils::GenerateKey(int length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz";
  std::string key;
  // The alphabet has 26 + 10 + 26 = 62 characters; the array's 63rd element is the terminating
  // zero and must stay out of the draw. A length of 0 or less gives an empty key.
  for (int i = 0; i < length; ++i) key += kAlphabet[Crypto::RandomBelow(62)];
  return key;
}

std::optional<int> qn_DataBaseUtils::TryParseInt(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  // One sign at most: "+-5" is not a number.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "42x" fails where " +42 " gives 42. A number outside the
  // range of int fails too.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Bad text gives 0 with a warning; a caller that must tell it from a real 0 needs TryParseInt.
int qn_DataBaseUtils::ToInt(std::string_view str) {
  if (auto v = TryParseInt(str)) return *v;
  Debug::LogWarning("Can't parse this string: " + std::string(str));
  return 0;
}

std::string qn_DataBaseUtils::TimeFormat(float seconds) {
  // Components of the duration, truncated toward zero like a time span's.
  // A duration from a reply or a file: a non-finite one reads as none, one
  // beyond the range as the nearest end, so the fields stay two digits.
  if (!std::isfinite(seconds)) seconds = 0.f;
  long long total = Mathf::SaturatingCast<long long>(std::trunc(static_cast<double>(seconds)));
  // Whole days are left out: 3725 seconds read "01h:02m", and 90000 seconds, 25 hours, read
  // "01h:00m".
  long long hours = (total / 3600) % 24;
  long long minutes = (total / 60) % 60;
  return D2(hours) + "h:" + D2(minutes) + "m";
}

std::string qn_DataBaseUtils::Encrypt(std::string_view text, std::string_view secret, std::string_view salt) {
  if (text.empty()) return {};
  auto [key, iv] = CipherKey(secret, salt);
  // The text is enciphered as UTF-16 and Decrypt converts back from it, so the two conversions
  // have to change together.
  auto cipher = Crypto::AesCbcEncrypt(key, iv, Crypto::Utf8ToUtf16Le(text));
  return cipher ? Crypto::Base64Encode(*cipher) : std::string();
}

std::string qn_DataBaseUtils::Decrypt(std::string_view cipherText, std::string_view secret, std::string_view salt) {
  if (cipherText.empty()) return {};
  // A form round trip may have turned every '+' into a space.
  std::string b64(cipherText);
  // A space is not a Base64 character, so text that kept its plus signs passes through unchanged.
  std::replace(b64.begin(), b64.end(), ' ', '+');
  auto bytes = Crypto::Base64Decode(b64);
  if (!bytes) return {};
  auto [key, iv] = CipherKey(secret, salt);
  auto plain = Crypto::AesCbcDecrypt(key, iv, *bytes);
  return plain ? Crypto::Utf16LeToUtf8(*plain) : std::string();
}

std::string qn_DataBaseUtils::Encrypt(std::string_view text) {
  const qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return {};
  return Encrypt(text, data->SecretKey, data->CredentialSalt);
}

std::string qn_DataBaseUtils::Decrypt(std::string_view cipherText) {
  const qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return {};
  return Decrypt(cipherText, data->SecretKey, data->CredentialSalt);
}

void qn_DataBaseUtils::LoadLevel(std::string_view scene) { Device::Current().scenes().LoadScene(scene); }
void qn_DataBaseUtils::LoadLevel(int scene) { Device::Current().scenes().LoadScene(scene); }

}  // namespace Kelt
