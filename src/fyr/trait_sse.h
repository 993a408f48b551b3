#pragma once
// Server-side encryption records of requests and replies, and the headers they become.

#include <string>
#include <variant>

#include "fyr/model.h"

namespace fyr {

class ISseHeader {
 public:
  virtual ~ISseHeader() = default;
  virtual std::string GetEncryption() const = 0;
  virtual std::string GetKey() const = 0;
};

// Encryption with a key the customer supplies (Key is its Base64 form).
struct SseCHeader final : ISseHeader {
  std::string Encryption;
  std::string Key;
  std::string KeyMD5;

  // Encryption, or "AES256" when empty.
  std::string GetEncryption() const override;
  std::string GetKey() const override { return Key; }
  // KeyMD5 when set, else the Base64 MD5 of the decoded Key; empty when Key is not Base64.
  std::string GetKeyMD5() const;
};

// Encryption with a key of the key-management service (Key is the key id).
struct SseKmsHeader final : ISseHeader {
  std::string Encryption;
  std::string Key;

  // Encryption, or "aws:kms" when empty.
  std::string GetEncryption() const override;
  std::string GetKey() const override { return Key; }
};

// A record field that holds no encryption record, or one of the two kinds.
using SseHeaderField = std::variant<std::monostate, SseCHeader, SseKmsHeader>;

// The encryption record held by field, or nullptr.
const ISseHeader* sseOf(const SseHeaderField& field);

// Writes the encryption headers of sse; a KMS record writes nothing when customerKeyOnly.
void setSseHeader(HeaderMap& headers, const SseHeaderField& sse, bool customerKeyOnly);
// Writes the copy-source customer-key headers; only a customer-key record writes anything.
void setCopySourceSseHeader(HeaderMap& headers, const SseHeaderField& sse);

}  // namespace fyr
