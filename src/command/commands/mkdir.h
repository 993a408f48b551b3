#pragma once
// The mkdir command: creates a folder in the account's bucket (one new-folder request on a
// file-system bucket, one folder object per level elsewhere) or, for a path that is not a
// cloud URL, with all its parents on the local disk.

#include <string>
#include <vector>

#include "assist/error.h"
#include "command/task/cloud_url.h"

namespace command {

class mkdirCommand : public cloudUrlCommand {};

// The folder objects that make key a folder path, shortest first: "a/b/c" (or "a/b/c/") gives
// "a/", "a/b/", "a/b/c/"; an empty level counts ("a//b" gives "a/", "a//", "a//b/").
std::vector<std::string> folderLevelKeys(const std::string& key);

// The mkdir command record (key "mkdir"), with its action and help.
CommandPtr initMkdir();

}  // namespace command
