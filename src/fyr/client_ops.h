#pragma once
// Small pieces shared by the operation files.

#include <string>
#include <utility>

#include "assist/error.h"
#include "fyr/client.h"
#include "fyr/model.h"

namespace fyr {

// The operation's output after a successful call, or the call's error.
template <class Out>
assist::Result<Out> outputOf(assist::Status st, Out&& out) {
  if (!st) return assist::fail(st.error());
  return std::forward<Out>(out);
}

// One operation: refuses an absent input with "<name> is nil", sends the input through the
// object entry (Bucket and Key) or the bucket entry, then completes the output with parse.
template <class Out, class In>
assist::Result<Out> runOperation(const FyrClient& client, const char* action, const char* method, const In* input,
                                 const char* inputName, bool objectLevel, void (*parse)(Out&) = nullptr) {
  if (input == nullptr) return assist::fail(std::string(inputName) + " is nil");
  Out out;
  assist::Status st;
  if constexpr (requires { input->Key; }) {
    st = objectLevel ? client.doActionWithBucketAndKey(action, method, input->Bucket, input->Key, *input, &out)
                     : client.doActionWithBucket(action, method, input->Bucket, *input, &out);
  } else {
    st = client.doActionWithBucket(action, method, input->Bucket, *input, &out);
  }
  if (!st) return assist::fail(st.error());
  if (parse != nullptr) parse(out);
  return out;
}

// True when a resend can put the body back to its first byte (in memory, IRepeatable, a file
// part, or a limiter over one of these).
bool canRewind(assist::Reader* body);
// Fills an empty content type from the key's extension.
void fillContentType(std::string& contentType, const std::string& key);

// Location of a listing from its reply's "bucket-region" header.
template <class Listing>
void setBucketRegion(Listing& out) {
  if (auto it = out.ResponseHeaders.find("bucket-region"); it != out.ResponseHeaders.end() && !it->second.empty()) {
    out.Location = it->second[0];
  }
}

// text without surrounding blanks.
std::string trimBlanks(const std::string& text);
// "%s/%s/%s": the endpoint, the bucket and the key, unescaped.
std::string objectUrl(const std::string& endpoint, const std::string& bucket, const std::string& key);

// A record that serialises as another one with its body replaced (the limited upload body).
class BodyOverride final : public ISerializable {
 public:
  BodyOverride(const ISerializable& inner, Body body) : inner_(inner), body_(std::move(body)) {}
  assist::Result<TransResult> trans() const override;

 private:
  const ISerializable& inner_;
  Body body_;
};

}  // namespace fyr
