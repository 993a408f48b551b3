#pragma once
// Swift's own object API, beside its S3 API on the same proxy: the tests' independent client.
// It shares no code with the storage client under test and names each object by a path it
// escapes itself (every byte but letters, digits, "-", ".", "_", "~" and "/" as %XX), so an
// object it stores or reads has exactly the key the test spells, blanks and "+" included.

#include <optional>
#include <string>

namespace testsupport {

class SwiftNative {
 public:
  // Logs in as the S3 keys' user ("test:tester", "testing") at the Swift endpoint
  // ("http://127.0.0.1:PORT"). Throws std::runtime_error when the log-in fails.
  explicit SwiftNative(const std::string& endpoint);
  // Stores data at bucket/key; the reply's status (201 when stored).
  int put(const std::string& bucket, const std::string& key, const std::string& data) const;
  // The object's bytes, or nullopt when Swift has no object of that key.
  std::optional<std::string> get(const std::string& bucket, const std::string& key) const;

 private:
  // Sends one request to the object's path, again while Swift answers 503 (back-pressure).
  struct Reply {
    int status = 0;
    std::string body;
  };
  Reply send(const std::string& method, const std::string& bucket, const std::string& key,
             const std::string& body) const;

  int port_ = 0;
  std::string account_;  // the account's path, "/v1/AUTH_test"
  std::string token_;
};

}  // namespace testsupport
