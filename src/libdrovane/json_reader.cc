#include "libdrovane/json_reader.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "assist/json_nesting.h"
#include "fyr/util.h"

namespace libdrovane {
namespace {

using nlohmann::json;

std::string typeName(const json& v) {
  if (v.is_number_float()) return "number " + v.dump();
  return v.type_name();
}

assist::Error wrongType(std::string_view member, const json& v, std::string_view want) {
  return assist::Error::message("json: cannot read \"" + std::string(member) + "\": " + typeName(v) +
                                " is not " + std::string(want));
}

// Parses text as JSON; the decoder's own message without its internal prefix on failure. Text
// nested deeper than any real reply is refused before a tree is built: writing a deep tree out
// again (the raw "data") recurses once per level.
assist::Result<json> parse(std::string_view text) {
  if (assist::JsonNestsDeeperThan(text)) {
    return assist::fail("json: the reply nests arrays or objects more than " + std::to_string(assist::kJsonNestingLimit) +
                        " levels deep");
  }
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    std::string what = e.what();
    if (size_t p = what.find("] "); what.starts_with("[json.exception.") && p != std::string::npos) {
      what = what.substr(p + 2);
    }
    return assist::fail("json: " + what);
  }
}

// Reads the members of one record; the first error is kept and later reads do nothing.
class RecordReader {
 public:
  explicit RecordReader(const json& obj) : obj_(obj) {}

  void text(const char* member, std::string& out) {
    const json* v = find(member);
    if (v == nullptr) return;
    if (!v->is_string()) return setError(wrongType(member, *v, "a string"));
    out = v->get<std::string>();
  }

  void integer(const char* member, int64_t& out) {
    const json* v = find(member);
    if (v == nullptr) return;
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<int64_t>();
    } else if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(v->get<uint64_t>());
    } else {
      setError(wrongType(member, *v, "a whole number in the 64-bit range"));
    }
  }

  // The member's JSON text as sent (null included); nothing when absent.
  void raw(const char* member, std::string& out) {
    if (error_) return;
    if (auto it = obj_.find(member); it != obj_.end()) out = it->dump();
  }

  void time(const char* member, std::chrono::system_clock::time_point& out) {
    std::string t;
    const json* v = find(member);
    if (v == nullptr) return;
    text(member, t);
    if (error_) return;
    auto parsed = fyr::ParseRfc3339(t);
    if (!parsed) {
      return setError(assist::Error::message("json: cannot read \"" + std::string(member) + "\": \"" + t +
                                             "\" is not an RFC 3339 date and time"));
    }
    out = *parsed;
  }

  // A member that is itself a record; read(obj) fills it.
  template <class F>
  void record(const char* member, F&& read) {
    const json* v = find(member);
    if (v == nullptr) return;
    if (!v->is_object()) return setError(wrongType(member, *v, "an object"));
    if (auto st = read(*v); !st) setError(st.error());
  }

  assist::Status status() const {
    if (error_) return assist::fail(*error_);
    return {};
  }

 private:
  // The member's value, or nullptr when it is absent, null, or an error is already kept.
  const json* find(const char* member) const {
    if (error_) return nullptr;
    auto it = obj_.find(member);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void setError(const assist::Error& e) {
    if (!error_) error_ = e;
  }

  const json& obj_;
  std::optional<assist::Error> error_;
};

// Decodes text as one record: null gives the zero record, anything but an object is an error,
// and fill reads the members.
template <class T, class Fill>
assist::Result<T> decodeRecord(std::string_view text, std::string_view what, Fill&& fill) {
  auto v = parse(text);
  if (!v) return assist::fail(v.error());
  T out;
  if (v->is_null()) return out;
  if (!v->is_object()) return assist::fail("json: cannot read " + std::string(what) + ": " + typeName(*v) + " is not an object");
  RecordReader r(*v);
  fill(r, out);
  if (auto st = r.status(); !st) return assist::fail(st.error());
  return out;
}

assist::Status readUser(const json& obj, User& u) {
  RecordReader r(obj);
  r.integer("id", u.ID);
  r.text("userId", u.UserID);
  r.text("username", u.Username);
  r.text("email", u.Email);
  r.text("nickname", u.Nickname);
  r.text("avatar", u.Avatar);
  r.text("phone", u.Phone);
  r.text("wechatNickName", u.WechatNickName);
  r.text("inviterId", u.InviterID);
  return r.status();
}

}  // namespace

assist::Result<Message> UnmarshalMessage(std::string_view body) {
  return decodeRecord<Message>(body, "the reply", [](RecordReader& r, Message& m) {
    r.integer("status", m.Status);
    r.text("msg", m.Msg);
    r.raw("data", m.Data);
  });
}

assist::Result<LoginResponse> UnmarshalLoginResponse(std::string_view data) {
  return decodeRecord<LoginResponse>(data, "the log-in reply", [](RecordReader& r, LoginResponse& resp) {
    r.record("user", [&](const json& u) { return readUser(u, resp.User); });
    r.text("token", resp.Token);
  });
}

assist::Result<OSSInfoResponse> UnmarshalOSSInfoResponse(std::string_view data) {
  return decodeRecord<OSSInfoResponse>(data, "the temporary-access reply", [](RecordReader& r, OSSInfoResponse& info) {
    r.text("basePath", info.BasePath);
    r.text("accessKeyId", info.AccessKeyID);
    r.text("accessKeySecret", info.AccessKeySecret);
    r.text("stsToken", info.StsToken);
    r.time("expiration", info.Expiration);
    r.text("bucket", info.Bucket);
    r.text("endpoint", info.Endpoint);
  });
}

}  // namespace libdrovane
