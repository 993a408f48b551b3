#pragma once
// The version command: the version text and the build's data.

#include <string>

#include "command/core/command.h"

namespace command {

// The version command record (key "version").
CommandPtr initVersion();
// "v1.2", "." and the patch when the patch is not empty, "+" and the tag when the tag is not empty.
std::string versionText(std::string_view patch, std::string_view tag);

}  // namespace command
