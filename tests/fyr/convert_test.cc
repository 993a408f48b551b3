#include "fyr/convert.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assist/crypto.h"
#include "fyr/log.h"
#include "fyr/output.h"
#include "support/testsupport.h"

namespace fyr {
namespace {

// A reply body that records how it was used; it may fail after its bytes or never end.
class FakeBody : public assist::ReadCloser {
 public:
  struct State {
    bool closed = false;
    size_t readCalls = 0;
  };
  FakeBody(std::string data, std::shared_ptr<State> state, bool failAtEnd = false, bool endless = false)
      : data_(std::move(data)), state_(std::move(state)), failAtEnd_(failAtEnd), endless_(endless) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    ++state_->readCalls;
    if (endless_) {
      std::fill(buf.begin(), buf.end(), 'x');
      return buf.size();
    }
    if (pos_ == data_.size()) {
      if (failAtEnd_) return assist::fail("connection reset by peer");
      return size_t{0};
    }
    size_t n = std::min(buf.size(), data_.size() - pos_);
    std::copy_n(data_.data() + pos_, n, buf.data());
    pos_ += n;
    return n;
  }
  void close() override { state_->closed = true; }

 private:
  std::string data_;
  size_t pos_ = 0;
  std::shared_ptr<State> state_;
  bool failAtEnd_, endless_;
};

Response reply(int status, HeaderMap headers, std::string body, std::shared_ptr<FakeBody::State> state = nullptr,
               bool failAtEnd = false) {
  Response r;
  r.StatusCode = status;
  r.Status = std::to_string(status) + (status == 404 ? " Not Found" : status == 200 ? " OK" : " Error");
  r.Header = std::move(headers);
  if (!state) state = std::make_shared<FakeBody::State>();
  r.Body = std::make_unique<FakeBody>(std::move(body), state, failAtEnd);
  return r;
}

const FyrError* fyrErrorOf(const assist::Status& st) { return st ? nullptr : st.error().find<FyrError>(); }

TEST(CleanHeaderPrefixTest, NamesAndValues) {
  HeaderMap in = {{"X-Amz-Request-Id", {"A"}},
                  {"x-amz-id-2", {"B"}},
                  {"x-fyr-fs-file-interface", {"Enabled"}},
                  {"Content-Length", {"10"}},
                  {"x-amz-", {"bare"}},
                  {"X-Amz-Meta-Colour", {"red", "blue"}},
                  {"x-empty-value", {""}},
                  {"x-no-values", {}},
                  {"x-amz", {"short"}}};
  HeaderMap want = {{"request-id", {"A"}},
                    {"id-2", {"B"}},
                    {"x-fyr-fs-file-interface", {"Enabled"}},
                    {"content-length", {"10"}},
                    {"", {"bare"}},
                    {"meta-colour", {"red", "blue"}},
                    {"x-empty-value", {""}},
                    {"x-amz", {"short"}}};
  EXPECT_EQ(cleanHeaderPrefix(in), want);
}

TEST(ParseResponseToBaseModelTest, SuccessFillsTheRecordAndClosesTheBody) {
  auto state = std::make_shared<FakeBody::State>();
  auto r = reply(200, {{"x-amz-request-id", {"hdr-id"}}, {"x-amz-bucket-region", {"r1"}}},
                 "<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>b</Name>"
                 "<RequestId>body-id</RequestId></ListBucketResult>",
                 state);
  ListObjectsOutput out;
  ASSERT_TRUE(ParseResponseToBaseModel(r, out, true).has_value());
  EXPECT_EQ(out.StatusCode, 200);
  EXPECT_EQ(out.Name, "b");
  EXPECT_EQ(out.RequestId, "hdr-id");  // the header wins over the body's element
  EXPECT_EQ(out.ResponseHeaders["bucket-region"], std::vector<std::string>{"r1"});
  EXPECT_TRUE(state->closed);
}

TEST(ParseResponseToBaseModelTest, BodyFailuresGiveAFyrErrorWithStatusZero) {
  struct Case {
    const char* name;
    std::string body;
    bool failAtEnd;
    const char* message;  // part of FyrError.Message
  };
  const Case cases[] = {
      {"broken XML", "<ListBucketResult><Name>b</Nam></ListBucketResult>", false, "XML syntax error"},
      {"truncated document", "<ListBucketResult><Name>b</Name>", false, "XML syntax error"},
      {"HTML page", "<!DOCTYPE html><html><body>Bad gateway</body></html>", false, "expected element type <ListBucketResult>"},
      {"wrong root", "<ListAllMyBucketsResult/>", false, "expected element type <ListBucketResult> but have <ListAllMyBucketsResult>"},
      {"not XML at all", "Service Unavailable", false, "XML syntax error"},
      {"blank document", "  \n ", false, "XML syntax error"},
      {"key not UTF-8", "<ListBucketResult><Contents><Key>a\xff</Key></Contents></ListBucketResult>", false, "invalid UTF-8"},
      {"bad number", "<ListBucketResult><MaxKeys>ten</MaxKeys></ListBucketResult>", false, "MaxKeys"},
      {"bad boolean", "<ListBucketResult><IsTruncated>maybe</IsTruncated></ListBucketResult>", false, "IsTruncated"},
      {"bad time", "<ListBucketResult><Contents><LastModified>yesterday</LastModified></Contents></ListBucketResult>",
       false, "LastModified"},
      {"empty body where a document is due", "", false, "reply body is empty"},
      {"read error", "<ListBucketResult>", true, "connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakeBody::State>();
    auto r = reply(200, {{"x-amz-request-id", {"rid"}}}, c.body, state, c.failAtEnd);
    ListObjectsOutput out;
    auto st = ParseResponseToBaseModel(r, out, true);
    const FyrError* e = fyrErrorOf(st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, 0);
    EXPECT_EQ(e->RequestId, "rid");
    EXPECT_TRUE(e->Status.empty());
    EXPECT_TRUE(e->Code.empty());
    EXPECT_NE(e->Message.find(c.message), std::string::npos) << e->Message;
    EXPECT_EQ(e->ResponseHeaders.at("request-id"), std::vector<std::string>{"rid"});
    // The record still carries the reply's status and headers.
    EXPECT_EQ(out.StatusCode, 200);
    EXPECT_EQ(out.RequestId, "rid");
    EXPECT_TRUE(state->closed);
  }
}

TEST(ParseResponseToBaseModelTest, AnErrorDocumentWithASuccessStatusIsTheErrorItNames) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>InternalError</Code><Message>We encountered an internal "
      "error</Message><RequestId>body-id</RequestId></Error>";
  PutObjectOutput put;
  UploadPartOutput part;
  NewFolderOutput folder;
  BaseModel bare;
  ListObjectsOutput list;
  CompleteMultipartUploadOutput complete;
  struct Case {
    const char* name;
    IBaseModel* record;
    HeaderMap headers;
    std::string requestId;
  };
  const Case cases[] = {
      {"PutObject", &put, {{"ETag", {"\"e\""}}, {"x-amz-request-id", {"hdr-id"}}}, "hdr-id"},
      {"UploadPart", &part, {{"ETag", {"\"e\""}}}, "body-id"},
      {"NewFolder", &folder, {}, "body-id"},
      {"a bare reply", &bare, {}, "body-id"},
      {"ListObjects", &list, {}, "body-id"},
      {"CompleteMultipartUpload", &complete, {}, "body-id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_shared<FakeBody::State>();
    auto r = reply(200, c.headers, doc, state);
    auto st = ParseResponseToBaseModel(r, *c.record, true);
    const FyrError* e = fyrErrorOf(st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->StatusCode, 200);
    EXPECT_EQ(e->Status, "200 OK");
    EXPECT_EQ(e->Code, "InternalError");
    EXPECT_EQ(e->Message, "We encountered an internal error");
    EXPECT_EQ(e->RequestId, c.requestId);
    EXPECT_TRUE(state->closed);
  }
  // Without decoding, or for the error record itself, the document is what it always was.
  auto r = reply(200, {}, doc);
  EXPECT_TRUE(ParseResponseToBaseModel(r, put, false).has_value());
  auto e = reply(200, {}, doc);
  EXPECT_EQ(ParseResponseToFyrError(e).Code, "InternalError");
  // An Error element inside another root is that root's business.
  auto nested = reply(200, {}, "<DeleteResult><Error><Key>k</Key><Code>AccessDenied</Code></Error></DeleteResult>");
  DeleteObjectsOutput deleted;
  ASSERT_TRUE(ParseResponseToBaseModel(nested, deleted, true).has_value());
  EXPECT_EQ(deleted.Errors.size(), 1u);
}

TEST(ParseResponseToBaseModelTest, OversizedBodyIsRefused) {
  auto state = std::make_shared<FakeBody::State>();
  Response r;
  r.StatusCode = 200;
  r.Body = std::make_unique<FakeBody>("", state, false, /*endless=*/true);
  DeleteObjectsOutput out;
  auto st = ParseResponseToBaseModel(r, out, true);
  const FyrError* e = fyrErrorOf(st);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->StatusCode, 0);
  EXPECT_NE(e->Message.find("larger than 67108864 bytes"), std::string::npos) << e->Message;
  EXPECT_TRUE(state->closed);
}

TEST(ParseResponseToBaseModelTest, EmptyBodyOfAHeaderOnlyRecordIsFine) {
  for (bool noBody : {false, true}) {
    auto r = reply(200, {{"ETag", {"\"e\""}}}, "");
    if (noBody) r.Body.reset();
    PutObjectOutput out;
    EXPECT_TRUE(ParseResponseToBaseModel(r, out, true).has_value());
    EXPECT_EQ(out.StatusCode, 200);
  }
}

TEST(ParseResponseToBaseModelTest, StreamRecordTakesTheOpenBodyUnread) {
  auto state = std::make_shared<FakeBody::State>();
  auto r = reply(200, {{"Content-Length", {"5"}}}, "hello", state);
  GetObjectOutput out;
  ASSERT_TRUE(ParseResponseToBaseModel(r, out, true).has_value());
  EXPECT_EQ(state->readCalls, 0u);
  EXPECT_FALSE(state->closed);
  ASSERT_NE(out.Body, nullptr);
  char buf[8];
  EXPECT_EQ(out.Body->read(buf).value(), 5u);
  EXPECT_EQ(out.StatusCode, 200);
}

TEST(ParseResponseToFyrErrorTest, ErrorReplies) {
  struct Case {
    const char* name;
    int status;
    HeaderMap headers;
    std::string body;
    std::string code, message, requestId, resource, hostId;
  };
  const Case cases[] = {
      {"HEAD 404 without body", 404, {}, "", "", "", "", "", ""},
      {"HEAD 404 with request id", 404, {{"x-amz-request-id", {"R1"}}}, "", "", "", "R1", "", ""},
      {"error document; the header request id wins", 403, {{"x-amz-request-id", {"hdr"}}},
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>Access Denied</Message>"
       "<Resource>/b/k</Resource><RequestId>body</RequestId><HostId>h</HostId></Error>",
       "AccessDenied", "Access Denied", "hdr", "/b/k", "h"},
      {"error document alone", 409, {}, "<Error><Code>BucketNotEmpty</Code><RequestId>body</RequestId></Error>",
       "BucketNotEmpty", "", "body", "", ""},
      {"HTML body", 502, {}, "<html><body>Bad Gateway</body></html>", "", "", "", "", ""},
      {"text body", 503, {}, "Slow Down", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reply(c.status, c.headers, c.body);
    FyrError e = ParseResponseToFyrError(r);
    EXPECT_EQ(e.StatusCode, c.status);
    EXPECT_EQ(e.Status, r.Status);
    EXPECT_EQ(e.Code, c.code);
    EXPECT_EQ(e.Message, c.message);
    EXPECT_EQ(e.RequestId, c.requestId);
    EXPECT_EQ(e.Resource, c.resource);
    EXPECT_EQ(e.HostId, c.hostId);
    std::string tail = "RequestId=" + c.requestId;
    EXPECT_TRUE(e.Error().ends_with(tail)) << e.Error();
  }
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ParseResponseToBaseModelTest, LogLines) {
  testsupport::TempDir dir;
  std::string path = dir.file("client.log");
  ASSERT_TRUE(InitLog(path, 0, 0, Level::DEBUG, false).has_value());
  {
    auto r = reply(200, {{"x-amz-request-id", {"A"}}, {"x-amz-id-2", {"B"}}}, "<CopyObjectResult><ETag>e</ETag></CopyObjectResult>");
    CopyObjectOutput out;
    ASSERT_TRUE(ParseResponseToBaseModel(r, out, true).has_value());
  }
  {
    auto r = reply(200, {{"x-amz-id-2", {"OnlyB"}}}, "");
    BaseModel out;
    ASSERT_TRUE(ParseResponseToBaseModel(r, out, true).has_value());
  }
  {
    auto r = reply(200, {}, "<Wrong/>");
    CopyObjectOutput out;
    EXPECT_FALSE(ParseResponseToBaseModel(r, out, true).has_value());
  }
  {
    auto r = reply(500, {}, "<html/>");
    ParseResponseToFyrError(r);
  }
  {
    // A peer's body cannot forge a line of the log or move the terminal that shows it.
    auto r = reply(200, {}, "<Forged>\n2024-01-01T00:00:00Z [ERROR]: x|forged\x1b[2J</Forged>");
    BaseModel out;
    ParseResponseToBaseModel(r, out, true);
  }
  CloseLog();
  std::string log = readFile(path);
  EXPECT_NE(log.find("Request Ids: A, B"), std::string::npos) << log;
  EXPECT_NE(log.find("Request Ids: OnlyB"), std::string::npos) << log;
  EXPECT_NE(log.find("Get http response body: <CopyObjectResult><ETag>e</ETag></CopyObjectResult>"), std::string::npos);
  EXPECT_NE(log.find("Unmarshal error: expected element type <CopyObjectResult> but have <Wrong>"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to parse response to BaseModel(FyrError) with reason: "), std::string::npos) << log;
  EXPECT_NE(log.find("Get http response body: <Forged>\\n2024-01-01T00:00:00Z [ERROR]: x|forged\\x1b[2J</Forged>"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("\n2024-01-01T00:00:00Z"), std::string::npos) << log;
}

TEST(ConvertRequestToIoReaderV2Test, NullRecordIsEmpty) {
  auto body = ConvertRequestToIoReaderV2(nullptr);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->data, "");
  EXPECT_EQ(body->contentMd5, "1B2M2Y8AsgTpgAmY7PhCfg==");
}

TEST(ConvertCompleteMultipartUploadInputToXmlTest, BodyAndOptionalDigest) {
  CompleteMultipartUploadInput in;
  auto [empty, noMd5] = ConvertCompleteMultipartUploadInputToXml(in, false);
  EXPECT_EQ(empty, "<CompleteMultipartUpload></CompleteMultipartUpload>");
  EXPECT_EQ(noMd5, "");
  in.Parts = {{1, "\"0123abcd\"", std::nullopt, 5}};
  auto [one, md5] = ConvertCompleteMultipartUploadInputToXml(in, true);
  EXPECT_EQ(one, "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;0123abcd&quot;</ETag></Part>"
                 "</CompleteMultipartUpload>");
  EXPECT_EQ(md5, assist::Base64Encode(assist::Md5(one)));
}

}  // namespace
}  // namespace fyr
