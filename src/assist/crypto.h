#pragma once
// Digests, encodings and the AES-CBC cipher the program uses. Byte strings are std::string
// (any byte values); texts returned are ASCII.

#include <memory>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "assist/io.h"

namespace assist {

// The 16-byte MD5 digest of data.
std::string Md5(std::string_view data);
// Lower-case hexadecimal text of data, two characters per byte.
std::string Hex(std::string_view data);
// Hex(Md5(data)).
std::string HexMd5(std::string_view data);

// An incremental MD5 hash that data can be written to; digest() may be asked at any time.
class Md5Hash final : public Writer {
 public:
  Md5Hash();
  ~Md5Hash() override;
  Md5Hash(const Md5Hash&) = delete;
  Md5Hash& operator=(const Md5Hash&) = delete;
  // Adds data to the hash; never fails.
  Status write(std::span<const char> data) override;
  // Adds data to the hash.
  void update(std::string_view data);
  // The 16-byte digest of everything written so far (writing may go on afterwards).
  std::string digest() const;
  // Hex(digest()).
  std::string hexDigest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A new, empty MD5 hash object.
std::unique_ptr<Md5Hash> GetMd5Writer();
// The hex digest so far when w is an Md5Hash, otherwise the empty text.
std::string GetHexMd5(const Writer& w);

// The 20-byte HMAC-SHA1 of data under key.
std::string HmacSha1(std::string_view key, std::string_view data);

// Standard Base64 (alphabet with "+" and "/", "=" padding) of data.
std::string Base64Encode(std::string_view data);
// The bytes of a standard, padded Base64 text; any other character or a bad length is an error.
Result<std::string> Base64Decode(std::string_view text);

// data followed by n bytes of value n, n = blockSize - len % blockSize (1..blockSize).
std::string PKCS5Padding(std::string_view data, size_t blockSize);
// data without its padding; fails unless the last byte n is 1..16, n <= len and the last n bytes all equal n.
Result<std::string> PKCS5UnPadding(std::string_view data);
// Base64 of text padded and encrypted with AES-CBC (16, 24 or 32-byte key, 16-byte iv).
Result<std::string> AesEncrypt(std::string_view text, std::string_view key, std::string_view iv);
// The plain bytes of AesEncrypt's output; "AesDecrypt Panic" on bad length, iv or padding.
// Callers that expect text must also check isValidUtf8 (a wrong key rarely passes the padding check).
Result<std::string> AesDecrypt(std::string_view text, std::string_view key, std::string_view iv);

}  // namespace assist
