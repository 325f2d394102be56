/*
 * Wraps OpenSSL's digests, HMAC, PBKDF2, AES and random generator, and converts between raw bytes,
 * hex, Base64, UTF-8, UTF-16LE and ASCII. The functions keep no state of their own between calls.
 * Both digests share one helper, both cipher directions another, and the converters that read
 * UTF-8 share one decoder. How failure shows depends on the kind of call: refused cipher, hex or
 * Base64 input gives nullopt, malformed text becomes a replacement character, a failed digest
 * gives an empty string, and a failed HMAC, PBKDF2 or random source throws.
 */
#include "platform/web/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

namespace Kelt::Crypto {
namespace {

std::string Digest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // The length comes back from OpenSSL, so the result is 16 bytes for MD5 and 32 for SHA-256;
  // empty means the digest failed.
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(out), len);
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs both directions, since the EVP_Cipher calls take the direction as a flag. PKCS#7 padding is
// OpenSSL's default here: 20 bytes of plain text encrypt to 32, and 16 bytes also to 32, because a
// full block of padding is added.
std::optional<std::string> AesCbc(bool encrypt, std::string_view key, std::string_view iv,
                                  std::string_view in) {
  // OpenSSL gets bare pointers and reads 32 and 16 bytes through them, so shorter views would be
  // read past their end.
  if (key.size() != 32 || iv.size() != 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  auto v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // Room for the padding block and for whatever the cipher holds back between Update and Final;
  // the real size is set at the end.
  std::string out(in.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  auto o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1)
    return std::nullopt;
  // Final writes after the n1 bytes of Update. When decrypting it checks the padding, so a wrong
  // key or damaged text usually fails here. For 32 bytes that hold 20, Update gives 16 and Final
  // the other 4.
  if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

// Writes cp in the shortest form, e.g. U+20AC as E2 82 AC. It does not check for surrogates or
// values above U+10FFFF; the caller must have replaced those already.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one code point at i and advances; U+FFFD on malformed input.
char32_t NextUtf8(std::string_view s, std::size_t& i) {
  // Needs i < s.size(). At least one byte is consumed per call, which is what makes the callers'
  // loops end.
  auto b = static_cast<unsigned char>(s[i++]);
  if (b < 0x80) return b;
  int extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; min = 0x80; }
  else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; min = 0x800; }
  else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; min = 0x10000; }
  else return 0xFFFD;
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed, so it is decoded afresh by the next call: E2 41 gives
    // U+FFFD and then 'A'.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  // Refuses overlong forms (C0 80 decodes to 0, below the two-byte minimum of 0x80), values past
  // U+10FFFF, and encoded surrogates such as ED A0 80, which is U+D800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  return cp;
}

}  // namespace

std::string Md5(std::string_view data) { return Digest(EVP_md5(), data); }
std::string Sha256(std::string_view data) { return Digest(EVP_sha256(), data); }

std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A null return means failure. It throws, so a caller cannot mistake an empty string for a valid
  // code.
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
            data.size(), out, &len))
    throw std::runtime_error("HMAC-SHA256 failed");
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string ToHex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that c >> 4 stays in 0..15 for bytes from 0x80 up; a negative index would read
  // outside the digit table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

// Accepts both letter cases, even mixed. Empty input gives an empty string, not nullopt; an odd
// length or any other character gives nullopt.
std::optional<std::string> FromHex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = val(hex[i]), lo = val(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4F" gives 4 * 16 + 15 = 79, the byte 'O'.
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string Pbkdf2(PbkdfHash hash, std::string_view password, std::string_view salt,
                   int iterations, std::size_t length) {
  // Sized before the call because PBKDF2 fills exactly `length` bytes in place.
  std::string out(length, '\0');
  const EVP_MD* md = hash == PbkdfHash::Sha1 ? EVP_sha1() : EVP_sha256();
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, md, static_cast<int>(length),
                        reinterpret_cast<unsigned char*>(out.data())) != 1)
    throw std::runtime_error("PBKDF2 failed");
  return out;
}

std::optional<std::string> AesCbcEncrypt(std::string_view key, std::string_view iv,
                                         std::string_view plain) {
  return AesCbc(true, key, iv, plain);
}
std::optional<std::string> AesCbcDecrypt(std::string_view key, std::string_view iv,
                                         std::string_view cipher) {
  // Padding makes even an empty plain text 16 bytes long, so a valid cipher text is a non-empty
  // multiple of 16.
  if (cipher.empty() || cipher.size() % 16) return std::nullopt;
  return AesCbc(false, key, iv, cipher);
}

std::string Base64Encode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes. Five bytes need 4 * 2 + 1 = 9; the call returns 8 and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // EVP_DecodeBlock by itself skips surrounding white space, so the strict alphabet is enforced
    // here. '=' may stand in the last two places only.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/' || (c == '=' && i + 2 >= text.size());
    if (!ok) return std::nullopt;
  }
  // Refuses a '=' followed by a data character, as in "QQ=A".
  if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return std::nullopt;
  std::string out(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // DecodeBlock counts padding as zero bytes.
  std::size_t pad = 0;
  // "QQ==" decodes to n = 3 with two padding characters, which leaves the single byte 'A'.
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() * 2);
  // Low byte first whatever the byte order of the machine. No byte order mark is written.
  auto put = [&](char16_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    if (cp >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair. U+1F600 leaves 0xF600, whose upper ten
      // bits give D83D and lower ten DE00.
      cp -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16LeToUtf8(std::string_view utf16) {
  std::string out;
  std::size_t n = utf16.size() / 2;
  auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<unsigned char>(utf16[2 * k]) |
                                 (static_cast<unsigned char>(utf16[2 * k + 1]) << 8));
  };
  for (std::size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    // The k + 1 < n test comes before the look at the next unit, so a high surrogate at the very
    // end is not read past; it falls to the next branch and becomes U+FFFD.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n && unit(k + 1) >= 0xDC00 && unit(k + 1) <= 0xDFFF) {
      char32_t cp = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (unit(k + 1) - 0xDC00);
      AppendUtf8(out, cp);
      // The low half of the pair has been used; the loop's own step then passes it.
      ++k;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  // An odd size leaves half a unit over, reported as one U+FFFD instead of being dropped silently.
  if (utf16.size() % 2) AppendUtf8(out, 0xFFFD);
  return out;
}

std::string Utf8ToAscii(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = NextUtf8(utf8, i);
    // Malformed input also ends up as '?', since its U+FFFD lies outside ASCII.
    out += cp < 0x80 ? static_cast<char>(cp) : '?';
  }
  return out;
}

std::string RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // Throws on failure; otherwise the caller would get the zero bytes the string was filled with.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("secure random source failed");
  return out;
}

// For bound 10, UINT32_MAX % 10 is 5 and the limit 4294967290, a multiple of 10. Draws at or above
// it are thrown away and repeated. A bound of 0 would divide by zero.
std::uint32_t RandomBelow(std::uint32_t bound) {
  // Reject the top sliver so every residue is equally likely.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    std::string b = RandomBytes(4);
    std::uint32_t v = 0;
    for (char c : b) v = (v << 8) | static_cast<unsigned char>(c);
    if (v < limit) return v % bound;
  }
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp takes one length for both sides, so the sizes must agree first.
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace Kelt::Crypto
