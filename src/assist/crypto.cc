/*
 * Wraps OpenSSL's digest, HMAC and CBC calls in functions over byte strings, and does hex, Base64
 * and padding by hand. Encryption pads the text, runs one CBC pass and encodes the result as
 * Base64; decryption takes these steps in reverse. Bad input comes back as an error Result, while
 * failures inside the digest and HMAC calls throw. Apart from an Md5Hash, which owns its running
 * context, no state outlives a call.
 */
#include "assist/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>

namespace assist {
namespace {

// One deleter serves both context types, so a context is also freed on early returns and throws.
struct CtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, CtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

constexpr size_t kAesBlock = 16;
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kDecryptFailure[] = "AesDecrypt Panic";

MdCtx newMd5Ctx() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::bad_alloc();
  return ctx;
}

// The key length alone picks the AES variant; nullptr marks a length AES doesn't have, which
// callers turn into keySizeError before running the cipher.
const EVP_CIPHER* aesCbc(size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

Error keySizeError(size_t n) { return Error::message("invalid AES key size " + std::to_string(n) + " (16, 24 or 32 bytes)"); }

// One pass of AES-CBC without padding over data, whose length is a multiple of the block.
bool runCbc(const EVP_CIPHER* cipher, bool encrypt, std::string_view key, std::string_view iv,
            std::string_view data, std::string& out) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  auto* k = reinterpret_cast<const unsigned char*>(key.data());
  auto* v = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, k, v, encrypt ? 1 : 0) != 1) return false;
  // PKCS5Padding and PKCS5UnPadding handle the padding. Left on, OpenSSL would add or strip
  // padding of its own and the size check at the end would fail.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  out.assign(data.size(), '\0');
  int n = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, reinterpret_cast<const unsigned char*>(data.data()),
                       static_cast<int>(data.size())) != 1) {
    return false;
  }
  // With padding off this fails when a partial block is left over, so data that isn't a multiple
  // of 16 bytes gives false.
  if (EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) return false;
  out.resize(static_cast<size_t>(n + tail));
  return out.size() == data.size();
}

int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error base64Error(size_t at) {
  return Error::message("illegal base64 data at input byte " + std::to_string(at));
}

}  // namespace

std::string Md5(std::string_view data) {
  // The buffer fits OpenSSL's largest digest; n, set by the call, cuts the result to MD5's 16
  // bytes.
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_md5(), nullptr) != 1) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string Hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // The bytes are taken as unsigned because a signed one from 0x80 up would shift to a negative
  // index.
  for (unsigned char c : data) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0x0f]);
  }
  return out;
}

std::string HexMd5(std::string_view data) { return Hex(Md5(data)); }

struct Md5Hash::State {
  MdCtx ctx = newMd5Ctx();
};

Md5Hash::Md5Hash() : state_(std::make_unique<State>()) {}
Md5Hash::~Md5Hash() = default;

Status Md5Hash::write(std::span<const char> data) {
  update(std::string_view(data.data(), data.size()));
  return {};
}

void Md5Hash::update(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1) throw std::runtime_error("MD5 update failed");
}

std::string Md5Hash::digest() const {
  // Finish a copy so that the running hash can take more data.
  MdCtx copy(EVP_MD_CTX_new());
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), state_->ctx.get()) != 1) throw std::bad_alloc();
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(copy.get(), out.data(), &n) != 1) throw std::runtime_error("MD5 final failed");
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string Md5Hash::hexDigest() const { return Hex(digest()); }

std::unique_ptr<Md5Hash> GetMd5Writer() { return std::make_unique<Md5Hash>(); }

std::string GetHexMd5(const Writer& w) {
  // The dynamic type decides, so a writer that merely forwards to an Md5Hash yields the empty
  // text.
  auto* h = dynamic_cast<const Md5Hash*>(&w);
  return h != nullptr ? h->hexDigest() : std::string();
}

std::string HmacSha1(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int n = 0;
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
           data.size(), out.data(), &n) == nullptr) {
    throw std::runtime_error("HMAC-SHA1 failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), n);
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Goes through unsigned char so that bytes from 0x80 up aren't sign-extended over the other bits
  // of v.
  auto byte = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(data[k])); };
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes form a 24-bit number that is cut into four 6-bit indexes: "Man" is 0x4d616e,
    // which gives 19, 22, 5 and 46, hence "TWFu".
    unsigned v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out.push_back(kBase64Alphabet[v >> 18 & 63]);
    out.push_back(kBase64Alphabet[v >> 12 & 63]);
    out.push_back(kBase64Alphabet[v >> 6 & 63]);
    out.push_back(kBase64Alphabet[v & 63]);
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // The missing bytes count as zero bits: a lone "M" gives 0x4d0000, indexes 19 and 16, hence
    // "TQ==".
    unsigned v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kBase64Alphabet[v >> 18 & 63]);
    out.push_back(kBase64Alphabet[v >> 12 & 63]);
    out.push_back(rest == 2 ? kBase64Alphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  // Padded form only: whole quanta of four characters, "=" only as the last one or two.
  size_t pads = 0;
  // At most two trailing "=" are set aside. A third one stays in the body, where base64Value
  // rejects it.
  if (!text.empty() && text.back() == '=') pads = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  unsigned q = 0;
  size_t body = text.size() - pads;
  for (size_t i = 0; i < body; ++i) {
    int v = base64Value(static_cast<unsigned char>(text[i]));
    if (v < 0) return fail(base64Error(i));
    q = q << 6 | static_cast<unsigned>(v);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>(q >> 16 & 0xff));
      out.push_back(static_cast<char>(q >> 8 & 0xff));
      out.push_back(static_cast<char>(q & 0xff));
      q = 0;
    }
  }
  // Checked after the characters, so an illegal character is reported at its own position first; a
  // bad length is reported at the end of the text.
  if (text.size() % 4 != 0) return fail(base64Error(text.size()));
  size_t rest = body % 4;  // characters of the last, padded quantum: 0, 2 or 3
  // Two characters hold 12 bits, the top 8 of which are the byte: "TQ==" leaves q at 0x4d0, and
  // shifting by 4 gives 0x4d.
  if (rest == 2) out.push_back(static_cast<char>(q >> 4 & 0xff));
  // Three characters hold 18 bits, two bytes and 2 spare bits: "TWE=" leaves q at 0x13584, which
  // gives 0x4d and 0x61.
  if (rest == 3) {
    out.push_back(static_cast<char>(q >> 10 & 0xff));
    out.push_back(static_cast<char>(q >> 2 & 0xff));
  }
  return out;
}

std::string PKCS5Padding(std::string_view data, size_t blockSize) {
  // Never 0: with 16-byte blocks, 5 bytes get 11 more of value 11, and a full 16 get another 16,
  // so the last byte is a count that can be stripped. blockSize must be 1 to 255, as it is a
  // divisor and n has to fit in one byte.
  size_t n = blockSize - data.size() % blockSize;
  std::string out(data);
  out.append(n, static_cast<char>(n));
  return out;
}

Result<std::string> PKCS5UnPadding(std::string_view data) {
  if (data.empty()) return fail(kDecryptFailure);
  size_t n = static_cast<unsigned char>(data.back());
  // Ruling out n > data.size() here keeps the loop's start index from wrapping below zero.
  if (n == 0 || n > kAesBlock || n > data.size()) return fail(kDecryptFailure);
  for (size_t k = data.size() - n; k < data.size(); ++k) {
    if (static_cast<unsigned char>(data[k]) != n) return fail(kDecryptFailure);
  }
  return std::string(data.substr(0, data.size() - n));
}

Result<std::string> AesEncrypt(std::string_view text, std::string_view key, std::string_view iv) {
  const EVP_CIPHER* cipher = aesCbc(key.size());
  if (cipher == nullptr) return fail(keySizeError(key.size()));
  // OpenSSL gets only a pointer to the iv and reads 16 bytes from it, so a shorter one must be
  // refused here.
  if (iv.size() != kAesBlock) return fail("AesEncrypt: IV length must equal block size (16 bytes)");
  std::string out;
  if (!runCbc(cipher, true, key, iv, PKCS5Padding(text, kAesBlock), out)) return fail("AesEncrypt: cipher failure");
  return Base64Encode(out);
}

Result<std::string> AesDecrypt(std::string_view text, std::string_view key, std::string_view iv) {
  auto raw = Base64Decode(text);
  if (!raw) return fail(raw.error());
  const EVP_CIPHER* cipher = aesCbc(key.size());
  if (cipher == nullptr) return fail(keySizeError(key.size()));
  // Padding makes encrypted output at least one block long, so empty data can't be valid, and
  // runCbc needs whole blocks. These cases share one text with cipher and padding failures; Base64
  // and key size errors keep their own.
  if (iv.size() != kAesBlock || raw->empty() || raw->size() % kAesBlock != 0) return fail(kDecryptFailure);
  std::string plain;
  if (!runCbc(cipher, false, key, iv, *raw, plain)) return fail(kDecryptFailure);
  return PKCS5UnPadding(plain);
}

}  // namespace assist
