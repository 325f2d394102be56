#pragma once
// Hashes, the credentials cipher, encodings and a secure random source.
// Byte strings are std::string (any byte value allowed).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kelt::Crypto {

// Digests, raw bytes.
std::string Md5(std::string_view data);
std::string Sha256(std::string_view data);
// HMAC-SHA256 of `data` under `key`, raw bytes (32).
std::string HmacSha256(std::string_view key, std::string_view data);

// Lower-case hexadecimal; Upper for the upper-case form.
std::string ToHex(std::string_view bytes, bool upper = false);
std::optional<std::string> FromHex(std::string_view hex);

enum class PbkdfHash { Sha1, Sha256 };
std::string Pbkdf2(PbkdfHash hash, std::string_view password, std::string_view salt,
                   int iterations, std::size_t length);

// AES-256-CBC with PKCS#7 padding. key is 32 bytes, iv 16; anything else,
// or a cipher text that does not decrypt/unpad, gives nullopt.
std::optional<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv,
                                         std::string_view plain);
std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                         std::string_view cipher);

// Standard Base64 with padding. Decode refuses anything else.
std::string Base64Encode(std::string_view bytes);
std::optional<std::string> Base64Decode(std::string_view text);

// UTF-8 <-> UTF-16LE. Invalid input is replaced by U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);
std::string Utf16LeToUtf8(std::string_view utf16);

// One byte per code point; every character outside ASCII becomes '?'.
std::string Utf8ToAscii(std::string_view utf8);

// Cryptographically secure bytes from the OS generator.
std::string RandomBytes(std::size_t count);
// Uniform in [0, bound) without modulo bias; bound > 0.
std::uint32_t RandomBelow(std::uint32_t bound);

// Compare without an early exit, so the time taken does not reveal how many
// leading bytes matched.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace Kelt::Crypto
