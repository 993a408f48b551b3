/*
 * Supplies the build-time tree paths and a temporary folder tied to an object's lifetime.
 */
#include "support/testsupport.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace testsupport {

std::string sourceDir() { return LUMIRAQ_TEST_SOURCE_DIR; }
std::string binaryDir() { return LUMIRAQ_TEST_BINARY_DIR; }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lumiraq-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl then holds the real name.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
