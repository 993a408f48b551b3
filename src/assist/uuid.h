#pragma once
// Random (version 4) UUIDs.

#include <string>

namespace assist {

// A new random UUID in its 36-character lower-case text form.
std::string NewUuid();

}  // namespace assist
