#pragma once
// Shared helpers of the account protocol: forms, the "hash" digest, random
// keys, lenient integer parsing, the play-time format and the cipher that
// protects remembered credentials.
#include <optional>
#include <string>
#include <string_view>

#include "platform/web/web.h"

namespace Kelt {

class qn_DataBaseUtils {
 public:
  // An empty form; with addBasicHash it already holds "hash" = the digest of
  // the signed-in account's decimal ID and the secret (ID 1 when there is no
  // account object).
  static WebForm CreateForm(bool addBasicHash, int accountId = 1);

  // MD5 of the ASCII form of the input ('?' for anything outside ASCII),
  // 32 upper-case hexadecimal digits.
  static std::string Md5Sum(std::string_view input);
  // The "hash" field: lower-case Md5Sum of the inputs followed by the secret.
  static std::string RequestHash(std::string_view inputs, std::string_view secret);
  // The same with the loaded settings' secret.
  static std::string RequestHash(std::string_view inputs);

  // `length` characters drawn uniformly (secure source) from A-Z, 0-9, a-z.
  static std::string GenerateKey(int length);

  // The decimal value (surrounding white space allowed), or 0 and the
  // warning "Can't parse this string: <text>".
  static int ToInt(std::string_view str);
  static std::optional<int> TryParseInt(std::string_view str);

  // "{hours-of-day:D2}h:{minutes:D2}m"; days are not shown.
  static std::string TimeFormat(float seconds);

  // Remembered-credentials cipher (AES-256-CBC, key and IV from
  // PBKDF2-HMAC-SHA1 x1000 over the secret and the 13-byte salt, UTF-16LE
  // plaintext, Base64 cipher text). Empty in, empty out; Decrypt gives empty
  // for text that does not decrypt. The one-argument forms use the loaded
  // settings (empty when there are none).
  static std::string Encrypt(std::string_view text);
  static std::string Decrypt(std::string_view cipherText);
  static std::string Encrypt(std::string_view text, std::string_view secret, std::string_view salt);
  static std::string Decrypt(std::string_view cipherText, std::string_view secret, std::string_view salt);

  static void LoadLevel(std::string_view scene);
  static void LoadLevel(int scene);
};

}  // namespace Kelt
