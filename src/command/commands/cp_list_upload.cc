// The list forms of cp's upload branch: a comma-separated list of local paths, or a text file
// that names one path a line, uploaded as one task into one cloud folder.

#include "assist/exit_codes.h"
#include "assist/line_reader.h"
#include "assist/path_util.h"
#include "command/commands/cp.h"
#include "command/core/command.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/task/cloud_url.h"
#include "command/transfer/upload/list.h"

namespace command {

assist::Status cpCommand::uploadFromList(const std::string& localArg, const std::string& cloudUrl) {
  if (multiSourceMode == 2) {
    auto lines = assist::ReadContentLineByFileUrl(localArg);
    if (!lines) {
      printLine("Error: Cannot upload to [%s], get upload file list from [%s] encountering error, [%s].", cloudUrl,
                localArg, lines.error().text());
      return assist::fail(assist::FileNotFoundError);
    }
    // The lines are handed on as read; duplicates are removed in uploadFileList.
    return uploadFileList(*lines, cloudUrl);
  }
  if (multiSourceMode == 1) {
    std::vector<std::string> pieces;
    size_t at = 0;
    // "a,b" gives "a" and "b". Empty pieces are kept, so "a," yields "a" and an empty text, and a
    // list without a comma yields one piece.
    for (;;) {
      size_t comma = localArg.find(',', at);
      pieces.push_back(localArg.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return uploadFileList(pieces, cloudUrl);
  }
  // Mode 0 ends here as well: a single source has to be sent to doUpload instead.
  printLine("Error: Invalid msm [%d], possible values are:[1|2]", static_cast<int64_t>(multiSourceMode));
  return assist::fail(assist::InvalidArgsError);
}

assist::Status cpCommand::uploadFileList(const std::vector<std::string>& sources, const std::string& cloudUrl) {
  // Duplicates are dropped before the nesting test, so a path given twice counts as one source.
  std::vector<std::string> list = deduplicationFilePath(sources);
  if (auto nested = assist::PathListNested(list); !nested) {
    printError(nested.error());
    return assist::fail(assist::InvalidArgsError);
  }
  RequestAttributes attributes = checkParams();
  if (!attributes.valid) return assist::fail(assist::InvalidArgsError);
  std::string bucket, key;
  if (auto split = splitCloudUrl(cloudUrl, bucket, key); !split) {
    printError(split.error());
    return assist::fail(assist::InvalidArgsError);
  }
  // The key is used as a folder: "photos" becomes "photos/". An empty key stays empty, since
  // adding a slash would give object names that begin with one.
  if (!key.empty() && !key.ends_with("/")) key += "/";
  printStart();
  ensureParentFolder(bucket, key);
  // The action borrows bucket, key, list and attributes by reference, so these locals have to stay
  // alive until this call has returned.
  return ensureBucketsAndStartAction(
      {bucket},
      [&]() -> assist::Status {
        printParams(true, true, true, false);
        return uploadMultiFilesOrFolders(context, booking, bucket, key, list, attributes.metadata);
      },
      false);
}

}  // namespace command
