#include "platform/web/crypto.h"

#include <gtest/gtest.h>

#include <set>

namespace Kelt::Crypto {
namespace {

std::string Hex(const std::string& s) { return ToHex(s); }
std::string Bytes(const char* hex) { return *FromHex(hex); }

TEST(Crypto, DigestKnownAnswers) {
  EXPECT_EQ(Hex(Md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Hex(Md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ToHex(Md5("abc"), true), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Crypto, Pbkdf2KnownAnswers) {
  struct Case { PbkdfHash h; int iter; std::size_t len; const char* want; };
  const Case cases[] = {
      {PbkdfHash::Sha1, 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {PbkdfHash::Sha1, 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {PbkdfHash::Sha1, 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {PbkdfHash::Sha256, 1, 32, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(Pbkdf2(c.h, "password", "salt", c.iter, c.len)), c.want) << c.iter;
}

TEST(Crypto, AesCbcKnownAnswerAndPadding) {
  const std::string key = Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const std::string iv = Bytes("000102030405060708090a0b0c0d0e0f");
  const std::string plain = Bytes("6bc1bee22e409f96e93d7e117393172a");
  auto c = AesCbcEncrypt(key, iv, plain);
  ASSERT_TRUE(c);
  // A whole block of input gains a whole block of padding.
  ASSERT_EQ(c->size(), 32u);
  EXPECT_EQ(Hex(c->substr(0, 16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  EXPECT_EQ(AesCbcDecrypt(key, iv, *c), plain);

  for (std::size_t n : {0u, 1u, 15u, 17u}) {
    std::string p(n, 'x');
    auto e = AesCbcEncrypt(key, iv, p);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size(), (n / 16 + 1) * 16);
    EXPECT_EQ(AesCbcDecrypt(key, iv, *e), p);
  }
}

TEST(Crypto, AesRejectsBadInput) {
  const std::string key(32, 'k'), iv(16, 'i');
  EXPECT_FALSE(AesCbcEncrypt("short", iv, "x"));
  EXPECT_FALSE(AesCbcDecrypt(key, iv, ""));
  EXPECT_FALSE(AesCbcDecrypt(key, iv, std::string(15, 'a')));
  auto c = *AesCbcEncrypt(key, iv, "hello");
  c.back() ^= 0x55;  // breaks the padding
  EXPECT_FALSE(AesCbcDecrypt(key, iv, c));
}

TEST(Crypto, Base64) {
  const std::pair<const char*, const char*> v[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, enc] : v) {
    EXPECT_EQ(Base64Encode(plain), enc);
    EXPECT_EQ(Base64Decode(enc), std::string(plain));
  }
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
  for (const char* bad : {"Zg=", "Z g==", "Zg==Zg==", "Z=g=", "****"}) EXPECT_FALSE(Base64Decode(bad)) << bad;
}

TEST(Crypto, TextEncodings) {
  const std::string text = "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // A é € 😀
  const std::string u16 = Utf8ToUtf16Le(text);
  EXPECT_EQ(Hex(u16), "4100e900ac203dd800de");
  EXPECT_EQ(Utf16LeToUtf8(u16), text);
  EXPECT_EQ(Utf8ToAscii(text), "A???");
  EXPECT_EQ(Utf8ToAscii("plain 123"), "plain 123");
  // Broken input never throws; it becomes replacement characters.
  EXPECT_EQ(Utf8ToAscii("\xff" "a"), "?a");
  EXPECT_EQ(Utf16LeToUtf8(std::string("\x00\xd8", 2)), "\xef\xbf\xbd");
}

TEST(Crypto, RandomAndCompare) {
  EXPECT_EQ(RandomBytes(32).size(), 32u);
  EXPECT_NE(RandomBytes(16), RandomBytes(16));
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto v = RandomBelow(62);
    ASSERT_LT(v, 62u);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace Kelt::Crypto
