/*
 * Turns the encryption record of a request into headers. The variant decides the outcome: an empty
 * field writes nothing, a customer-key record writes algorithm, key and key digest, and a KMS
 * record writes its algorithm and key id. Target and copy-source headers have separate names, so
 * one request can carry both.
 */
#include "fyr/trait_sse.h"

#include "assist/crypto.h"
#include "fyr/util.h"

namespace fyr {

std::string SseCHeader::GetEncryption() const { return Encryption.empty() ? "AES256" : Encryption; }

std::string SseCHeader::GetKeyMD5() const {
  // A digest given by the caller is sent unchanged and not compared with Key.
  if (!KeyMD5.empty()) return KeyMD5;
  // The digest covers the decoded key bytes, not their Base64 text.
  auto key = assist::Base64Decode(Key);
  return key ? Base64Md5(*key) : std::string();
}

std::string SseKmsHeader::GetEncryption() const { return Encryption.empty() ? "aws:kms" : Encryption; }

const ISseHeader* sseOf(const SseHeaderField& field) {
  // The result points into field and is valid only while field lives and keeps the same kind of
  // record.
  if (auto* c = std::get_if<SseCHeader>(&field)) return c;
  if (auto* k = std::get_if<SseKmsHeader>(&field)) return k;
  return nullptr;
}

void setSseHeader(HeaderMap& headers, const SseHeaderField& sse, bool customerKeyOnly) {
  if (auto* c = std::get_if<SseCHeader>(&sse)) {
    headers["x-amz-server-side-encryption-customer-algorithm"] = {c->GetEncryption()};
    headers["x-amz-server-side-encryption-customer-key"] = {c->GetKey()};
    headers["x-amz-server-side-encryption-customer-key-MD5"] = {c->GetKeyMD5()};
  } else if (auto* k = std::get_if<SseKmsHeader>(&sse); k != nullptr && !customerKeyOnly) {
    headers["x-amz-server-side-encryption"] = {k->GetEncryption()};
    headers["x-amz-server-side-encryption-aws-kms-key-id"] = {k->GetKey()};
  }
}

void setCopySourceSseHeader(HeaderMap& headers, const SseHeaderField& sse) {
  if (auto* c = std::get_if<SseCHeader>(&sse)) {
    headers["x-amz-copy-source-server-side-encryption-customer-algorithm"] = {c->GetEncryption()};
    headers["x-amz-copy-source-server-side-encryption-customer-key"] = {c->GetKey()};
    headers["x-amz-copy-source-server-side-encryption-customer-key-MD5"] = {c->GetKeyMD5()};
  }
}

}  // namespace fyr
