#pragma once
// Small pieces shared by the operation files.

#include <string>
#include <utility>

#include "assist/error.h"
#include "fyr/model.h"

namespace fyr {

// The operation's output after a successful call, or the call's error.
template <class Out>
assist::Result<Out> outputOf(assist::Status st, Out&& out) {
  if (!st) return assist::fail(st.error());
  return std::forward<Out>(out);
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
