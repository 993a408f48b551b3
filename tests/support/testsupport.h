#pragma once
// Helpers shared by the test binaries.

#include <string>

namespace testsupport {

// The source tree's root.
std::string sourceDir();
// The build tree's root.
std::string binaryDir();
// A fresh temporary folder, removed when the object is destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace testsupport
