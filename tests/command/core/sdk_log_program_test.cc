// The storage client's log as the program writes it, at DEBUG, when the service refuses the
// signature: the refusal echoes the string to sign (with the security token in it) and the
// signature sent; neither, nor the token itself, may reach the log.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cp_program.h"
#include "files.h"

namespace {

class SdkLogProgram : public cptest::CpStandinSuite {};

TEST_F(SdkLogProgram, ARefusedSignatureLeavesNoSecretInTheClientLog) {
  fyr().putObject(cptest::kBucket, std::string(cptest::kBase) + "a.zip", "payload");
  program.writeConfig({{"sdkLogLevel", "DEBUG"}});
  account_->set("secret_key", "not-the-secret");
  account_->set("sts_token", "STS-T0KEN-VALUE");
  auto r = program.cp({"oss://", program.dir().file("down"), "-r", "-f"});  // a listing: its refusal has a body
  account_->reset();
  EXPECT_NE(r.exitCode, 0) << r.output;

  settleLog();
  std::vector<std::string> secrets = {"STS-T0KEN-VALUE", "not-the-secret"};
  for (const auto& request : fyr().requestLog()) {
    std::string authorization = request.header("Authorization").value_or("");
    secrets.push_back(authorization.substr(authorization.rfind(':') + 1));  // the signature sent
  }
  ASSERT_GT(secrets.size(), 2u);
  std::string sdk = testfiles::read(program.dir().file("sdk") + ".log");
  ASSERT_NE(sdk.find("SignatureDoesNotMatch"), std::string::npos) << sdk;
  EXPECT_NE(sdk.find("<StringToSign>xxxx</StringToSign>"), std::string::npos) << sdk;
  EXPECT_NE(sdk.find("<SignatureProvided>xxxx</SignatureProvided>"), std::string::npos) << sdk;
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(sdk.find(secret), std::string::npos) << secret;
    EXPECT_EQ(r.output.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
