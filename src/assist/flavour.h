#pragma once
// The build flavour: "vyx" (the built-in value) enables the sharing commands and credential options.

#include <string>
#include <string_view>

namespace assist {

// Replaces the flavour when value is not empty. Start-up only, before any thread exists.
void SetCloudType(std::string_view value);
// True exactly when the flavour is "vyx" (case matters).
bool IsVyx();
// The current flavour.
const std::string& buildFlavour();

}  // namespace assist
