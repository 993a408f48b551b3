/*
 * Feeds literal replies to the three JSON unmarshal functions and checks what they return.
 * UnmarshalMessage reads the outer envelope and leaves data as raw JSON text, while
 * UnmarshalLoginResponse and UnmarshalOSSInfoResponse read what such a data member holds. The
 * tests are mostly tables of inputs, where a case passes either by field values or by refusal. The
 * last test covers a nesting limit that the three functions share.
 */
#include "libdrovane/json_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace libdrovane {
namespace {

struct EnvelopeCase {
  const char* what;
  const char* body;
  // When false, the remaining fields are not compared, so the table fills them with zero values.
  bool ok;
  int64_t status;
  const char* msg;
  // Raw JSON text as it stood in the body: an explicit null gives "null", a missing member gives
  // an empty string.
  const char* data;
};

TEST(JsonReader, ReadsTheEnvelope) {
  // The largest signed 64-bit value is 9223372036854775807, so 18446744073709551615 has to be
  // refused rather than wrapped to -1.
  const EnvelopeCase cases[] = {
      {"all members", R"({"status":0,"msg":"ok","data":{"token":"t"}})", true, 0, "ok", R"({"token":"t"})"},
      {"unknown members are ignored", R"({"status":200,"extra":[1,2],"msg":"m"})", true, 200, "m", ""},
      {"missing members give zero values", "{}", true, 0, "", ""},
      {"null members give zero values, a null data stays raw", R"({"status":null,"msg":null,"data":null})", true, 0,
       "", "null"},
      {"a percent sign in msg is kept", R"({"status":3,"msg":"100% %s %d"})", true, 3, "100% %s %d", ""},
      {"a negative status", R"({"status":-1})", true, -1, "", ""},
      {"a null reply is the zero envelope", "null", true, 0, "", ""},
      {"status as text", R"({"status":"0"})", false, 0, "", ""},
      {"status not whole", R"({"status":1.5})", false, 0, "", ""},
      {"status beyond 64 bits", R"({"status":18446744073709551615})", false, 0, "", ""},
      {"msg as a number", R"({"status":0,"msg":7})", false, 0, "", ""},
      {"a list is no envelope", "[1]", false, 0, "", ""},
      {"not JSON", "<html>", false, 0, "", ""},
      {"an empty body", "", false, 0, "", ""},
  };
  for (const EnvelopeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = UnmarshalMessage(c.body);
    // Must be an ASSERT, because the lines below read m->Status or m.error() depending on this
    // outcome.
    ASSERT_EQ(m.has_value(), c.ok) << (m ? "" : m.error().text());
    if (!c.ok) {
      EXPECT_TRUE(m.error().text().starts_with("json: ")) << m.error().text();
      continue;
    }
    EXPECT_EQ(m->Status, c.status);
    EXPECT_EQ(m->Msg, c.msg);
    EXPECT_EQ(m->Data, c.data);
  }
}

TEST(JsonReader, ReadsTheLogInReply) {
  auto r = UnmarshalLoginResponse(
      R"({"token":"tk","user":{"id":42,"userId":"u42","username":"bob","email":"b@x","nickname":"B",)"
      R"("avatar":"a.png","phone":"123","wechatNickName":"w","inviterId":"i9","other":true}})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Token, "tk");
  EXPECT_EQ(r->User.ID, 42);
  EXPECT_EQ(r->User.UserID, "u42");
  EXPECT_EQ(r->User.Username, "bob");
  EXPECT_EQ(r->User.Email, "b@x");
  EXPECT_EQ(r->User.Nickname, "B");
  EXPECT_EQ(r->User.Avatar, "a.png");
  EXPECT_EQ(r->User.Phone, "123");
  EXPECT_EQ(r->User.WechatNickName, "w");
  EXPECT_EQ(r->User.InviterID, "i9");

  // One wrong type is enough to refuse the reply, also inside the nested user: the text "42" is
  // not accepted for id, nor the number 123 for phone.
  const char* bad[] = {R"({"token":1})", R"({"user":"bob"})", R"({"user":{"id":"42"}})", R"({"user":{"phone":123}})",
                       "", "[]"};
  for (const char* data : bad) {
    SCOPED_TRACE(data);
    EXPECT_FALSE(UnmarshalLoginResponse(data).has_value());
  }
  auto empty = UnmarshalLoginResponse("null");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Token, "");
}

struct ExpirationCase {
  const char* text;  // the JSON value of "expiration"
  bool ok;
  // 1709280000 is 2024-03-01T08:00:00Z. The second case names the same second: 10:00:00.5 at
  // +02:00 is 08:00:00.5 in UTC, and the cast to whole seconds drops the half.
  int64_t unixSeconds;
};

TEST(JsonReader, ReadsTheTemporaryAccessReply) {
  auto r = UnmarshalOSSInfoResponse(
      R"({"basePath":"u/1","accessKeyId":"ak","accessKeySecret":"sk","stsToken":"st",)"
      R"("expiration":"2024-03-01T08:00:00Z","bucket":"b","endpoint":"https://e"})");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->BasePath, "u/1");
  EXPECT_EQ(r->AccessKeyID, "ak");
  EXPECT_EQ(r->AccessKeySecret, "sk");
  EXPECT_EQ(r->StsToken, "st");
  EXPECT_EQ(r->Bucket, "b");
  EXPECT_EQ(r->Endpoint, "https://e");

  const ExpirationCase cases[] = {
      {R"("2024-03-01T08:00:00Z")", true, 1709280000},
      {R"("2024-03-01T10:00:00.5+02:00")", true, 1709280000},
      {"null", true, 0},
      {R"("2024-03-01 08:00:00")", false, 0},
      {R"("tomorrow at noon")", false, 0},
      {R"("")", false, 0},
      {"1709280000", false, 0},
  };
  for (const ExpirationCase& c : cases) {
    SCOPED_TRACE(c.text);
    // The text goes in without added quotes, so a case decides itself whether expiration is a
    // string, a number or null.
    auto info = UnmarshalOSSInfoResponse(std::string(R"({"bucket":"b","expiration":)") + c.text + "}");
    ASSERT_EQ(info.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(info->Expiration.time_since_epoch()).count(),
                c.unixSeconds);
    }
  }

  // A wrong type never shows the value, which may be a secret.
  auto secret = UnmarshalOSSInfoResponse(R"({"accessKeySecret":["s3cr3t"]})");
  ASSERT_FALSE(secret.has_value());
  EXPECT_EQ(secret.error().text().find("s3cr3t"), std::string::npos);
}

// A reply nested deeper than any real one is refused as a whole, whichever part of it is deep;
// one at the limit is still read. Writing the deep "data" out again used to overflow the stack.
TEST(JsonReader, RefusesRepliesNestedTooDeep) {
  auto lists = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  // The object around the member counts as a level too: lists(63) in the envelope makes 64 and is
  // read, lists(65) makes 66 and is refused.
  const std::string refusal = "json: the reply nests arrays or objects more than 64 levels deep";
  struct Case {
    const char* what;
    // Owned text, since the bodies are built at run time; a const char* into the temporary would
    // dangle.
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"a deep data", R"({"status":0,"msg":"ok","data":)" + lists(100000) + "}", false},
      {"a deep unknown member", R"({"status":0,"extra":)" + lists(65) + "}", false},
      {"deep and never closed", R"({"status":0,"data":)" + std::string(100000, '['), false},
      {"at the limit with the envelope", R"({"status":0,"data":)" + lists(63) + "}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = UnmarshalMessage(c.body);
    ASSERT_EQ(m.has_value(), c.ok) << (m ? "" : m.error().text());
    if (!c.ok) {
      EXPECT_EQ(m.error().text(), refusal);
    }
  }
  // One object plus 64 lists makes 65 levels, one over the limit. A list is also the wrong type
  // for user, and the exact text shows that the depth is what gets reported.
  auto login = UnmarshalLoginResponse(R"({"token":"t","user":)" + lists(64) + "}");
  ASSERT_FALSE(login.has_value());
  EXPECT_EQ(login.error().text(), refusal);
  auto info = UnmarshalOSSInfoResponse(R"({"bucket":)" + lists(100000) + "}");
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().text(), refusal);
}

}  // namespace
}  // namespace libdrovane
