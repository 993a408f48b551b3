/*
 * Checks the digest, Base64, padding and AES helpers against fixed expected values, round trips
 * and malformed input. The known answers pin the exact output, which a round trip alone cannot do,
 * since two matching mistakes would cancel out. The AES tests build on the Base64 helpers, because
 * cipher text travels as Base64, so a fault there shows up in both groups. Failure cases also
 * compare error texts where callers could tell one kind from another.
 */
#include "assist/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns pairs of hex digits into bytes. An odd last digit is dropped, and std::stoi throws when a
// pair does not start with a hex digit.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(Crypto, Md5KnownDigests) {
  struct Case {
    std::string data;
    const char* hex;
  };
  // The last text gives its length because a plain literal would end at the zero byte; it shows
  // that the digest covers bytes after a NUL.
  const std::vector<Case> cases = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(assist::Md5(c.data).size(), 16u);
    EXPECT_EQ(assist::HexMd5(c.data), c.hex) << c.data;
    EXPECT_EQ(assist::Hex(assist::Md5(c.data)), c.hex);
  }
}

TEST(Crypto, HexIsLowerCaseTwoPerByte) {
  // The bytes 00 and 0f need their leading zeros, and a0 and ff have the top bit set, which would
  // go wrong if a signed char were widened carelessly.
  EXPECT_EQ(assist::Hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(assist::Hex(""), "");
}

TEST(Crypto, IncrementalMd5MatchesOneShotAndKeepsRunning) {
  const std::string data = "The quick brown fox jumps over the lazy dog";
  auto w = assist::GetMd5Writer();
  // A writer that has received nothing must already report the digest of empty input.
  EXPECT_EQ(assist::GetHexMd5(*w), assist::HexMd5(""));
  ASSERT_TRUE(w->write(std::span<const char>(data.data(), 10)));
  EXPECT_EQ(w->hexDigest(), assist::HexMd5(data.substr(0, 10)));  // asking does not end the hash
  // The first 10 bytes went in through write and the rest go through update, so both must feed the
  // same running state.
  w->update(std::string_view(data).substr(10));
  EXPECT_EQ(assist::GetHexMd5(*w), "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(w->digest(), assist::Md5(data));

  struct Sink : assist::Writer {
    assist::Status write(std::span<const char>) override { return {}; }
  } other;
  // A writer that computes no MD5 gives an empty string rather than a digest.
  EXPECT_EQ(assist::GetHexMd5(other), "");
}

TEST(Crypto, HmacSha1KnownValues) {
  struct Case {
    std::string key, data;
    const char* hex;
  };
  // Key lengths of 20, 4 and 80 bytes lie on both sides of SHA-1's 64-byte block.
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // A key longer than the hash block is hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) EXPECT_EQ(assist::Hex(assist::HmacSha1(c.key, c.data)), c.hex) << c.data;
}

TEST(Crypto, Base64KnownValuesAndRoundTrip) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so no, one and two padding signs. The bytes
  // fb ff bf split into the 6-bit values 62, 63, 62, 63, which reach the last two letters of the
  // alphabet.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(assist::Base64Encode(plain), coded);
    auto back = assist::Base64Decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // As 37 leaves 1 when divided by 3, each step changes the padding case; the lengths run 0, 37,
  // 74 and so on up to 222.
  for (size_t n = 0; n <= all.size(); n += 37) {
    auto back = assist::Base64Decode(assist::Base64Encode(all.substr(0, n)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all.substr(0, n));
  }
}

TEST(Crypto, Base64RejectsMalformedText) {
  // Covers missing, excess and misplaced padding, spaces and line ends, the URL-safe letters "-"
  // and "_", and two encodings joined together.
  for (const char* bad : {"Zg=", "Zg", "Z", "Zg=a", "Z===", "====", "=Zg=", "Zm9v!", "Zm 9v", "Zm9v\n", "Zm9-",
                          "Zm9_", "Zg==Zg=="}) {
    EXPECT_FALSE(assist::Base64Decode(bad)) << bad;
  }
}

TEST(Crypto, PaddingAddsOneToAWholeBlock) {
  EXPECT_EQ(assist::PKCS5Padding("", 16), std::string(16, '\x10'));
  EXPECT_EQ(assist::PKCS5Padding("abc", 16), "abc" + std::string(13, '\x0d'));
  EXPECT_EQ(assist::PKCS5Padding(std::string(15, 'x'), 16), std::string(15, 'x') + "\x01");
  // A full block gets 16 more bytes, so the last byte is a pad count for every input and unpadding
  // stays unambiguous.
  EXPECT_EQ(assist::PKCS5Padding(std::string(16, 'x'), 16).size(), 32u);
}

TEST(Crypto, UnpaddingIsStrict) {
  struct Case {
    std::string data;
    bool ok;
    std::string rest;
  };
  // The last case holds 32 bytes, enough for its count of 17, so only the 16-byte block limit can
  // refuse it.
  const std::vector<Case> cases = {
      {"abc\x03\x03\x03", true, "abc"},
      {std::string(16, '\x10'), true, ""},
      {"abcdefghijklmno\x01", true, "abcdefghijklmno"},
      {"", false, ""},
      {"abc\x02\x03\x03", false, ""},  // a pad byte differs from the count
      {std::string("abc\0", 4), false, ""},  // count 0
      {"ab\x05", false, ""},                // count beyond the data
      {std::string(32, '\x11'), false, ""},  // count beyond one block
  };
  for (const auto& c : cases) {
    auto r = assist::PKCS5UnPadding(c.data);
    // Printed as hex because the pad bytes are control characters. ASSERT stops here on a
    // mismatch, before the result is used below.
    ASSERT_EQ(r.has_value(), c.ok) << assist::Hex(c.data);
    if (c.ok) {
      EXPECT_EQ(*r, c.rest);
    } else {
      EXPECT_EQ(r.error().text(), "AesDecrypt Panic");
    }
  }
}

// 32 hex digits make a 16-byte key for AES-128, and the 64 below make a 32-byte key for AES-256.
const std::string kKey16 = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kKey32 = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIv = unhex("000102030405060708090a0b0c0d0e0f");

TEST(Crypto, AesCbcMatchesReferenceBlocks) {
  const std::string block = unhex("6bc1bee22e409f96e93d7e117393172a");
  struct Case {
    std::string key;
    const char* firstBlock;
  };
  for (const Case& c : {Case{kKey16, "7649abac8119b246cee98e9b12e9197d"}, Case{kKey32, "f58c4c04d6e5f1ba779eabfb5f7bfbd6"}}) {
    auto sealed = assist::AesEncrypt(block, c.key, kIv);
    ASSERT_TRUE(sealed);
    // In Base64, 32 bytes take 11 groups of 3, the last one padded, and 11 * 4 is 44.
    EXPECT_EQ(sealed->size(), 44u);  // 16 bytes of text give 32 bytes of cipher text
    auto raw = assist::Base64Decode(*sealed);
    ASSERT_TRUE(raw);
    // In CBC the first block depends only on the key, the IV and the first 16 bytes of text. The
    // second block holds the encrypted padding and is left out.
    EXPECT_EQ(assist::Hex(raw->substr(0, 16)), c.firstBlock);
  }
}

TEST(Crypto, AesRoundTripsEveryLengthAndKeySize) {
  const std::string iv = "zhbcfoyen3720581";
  for (const std::string& key : {std::string("qmvrtkslwp482916"), std::string(24, 'k'), std::string(32, 'K')}) {
    // Running to 40 crosses the block borders at 16 and 32, where the padding grows to a whole
    // extra block.
    for (size_t n = 0; n <= 40; ++n) {
      std::string text;
      for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('a' + i % 26));
      auto sealed = assist::AesEncrypt(text, key, iv);
      ASSERT_TRUE(sealed);
      // A length of 15 gives 16 bytes of cipher text, and 16 gives 32.
      const size_t cipherBytes = (n / 16 + 1) * 16;
      // Rounds up to whole groups of 3: 16 bytes give 18 / 3 * 4 = 24 characters.
      EXPECT_EQ(sealed->size(), (cipherBytes + 2) / 3 * 4);
      auto opened = assist::AesDecrypt(*sealed, key, iv);
      ASSERT_TRUE(opened) << n;
      EXPECT_EQ(*opened, text);
    }
  }
  auto empty = assist::AesEncrypt("", kKey16, kIv);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 24u);
  // The single padding block is 16 bytes, one more than 5 groups of 3, so the Base64 text ends in
  // two padding signs.
  EXPECT_EQ(empty->substr(22), "==");
}

TEST(Crypto, AesFailures) {
  const std::string iv = kIv;
  auto sealed = assist::AesEncrypt("secret", kKey16, iv);
  ASSERT_TRUE(sealed);
  struct Case {
    const char* name;
    std::string text, key, iv;
    const char* error;  // nullptr: any error other than "AesDecrypt Panic"
  };
  // An empty text, a partial block and a short IV must give the fixed text; bad Base64 and a bad
  // key size must give some other error.
  const std::vector<Case> cases = {
      {"empty", "", kKey16, iv, "AesDecrypt Panic"},
      {"15 bytes", assist::Base64Encode(std::string(15, 'x')), kKey16, iv, "AesDecrypt Panic"},
      {"short iv", *sealed, kKey16, iv.substr(0, 15), "AesDecrypt Panic"},
      {"not base64", "abc$def", kKey16, iv, nullptr},
      {"key size", *sealed, std::string(15, 'k'), iv, nullptr},
  };
  for (const auto& c : cases) {
    auto r = assist::AesDecrypt(c.text, c.key, c.iv);
    ASSERT_FALSE(r) << c.name;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().text(), c.error) << c.name;
    } else {
      EXPECT_NE(r.error().text(), "AesDecrypt Panic") << c.name;
    }
  }
  // Encryption also refuses a key of 17 bytes and an IV of 5.
  EXPECT_FALSE(assist::AesEncrypt("x", std::string(17, 'k'), iv));
  EXPECT_FALSE(assist::AesEncrypt("x", kKey16, "short"));
}

TEST(Crypto, DecryptRefusesLooselyPaddedBlocks) {
  // The first cipher block alone decrypts to the first 16 text bytes, so the text chooses
  // the "padding" seen: a lenient check would accept a last byte of 4 after other bytes.
  auto onlyFirstBlock = [](const std::string& text16) {
    // Sixteen bytes of text seal into two blocks, the second being padding alone. Cutting it off
    // makes the text's own last bytes act as the padding.
    auto sealed = assist::AesEncrypt(text16, kKey16, kIv);
    return assist::Base64Encode(assist::Base64Decode(*sealed)->substr(0, 16));
  };
  EXPECT_FALSE(assist::AesDecrypt(onlyFirstBlock("abcdefghijkl\x01\x02\x03\x04"), kKey16, kIv));
  // Here the last four bytes all hold 4, so they are valid padding and the 12 letters remain.
  auto fine = assist::AesDecrypt(onlyFirstBlock("abcdefghijkl\x04\x04\x04\x04"), kKey16, kIv);
  ASSERT_TRUE(fine);
  EXPECT_EQ(*fine, "abcdefghijkl");
}

}  // namespace
