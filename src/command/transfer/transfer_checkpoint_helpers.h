#pragma once
// What every resumable or batch transfer shares beside its checkpoint file: the first warning of
// a run and the warning report, and three thin storage operations with their log lines (abort a multipart upload, delete an
// object, the attributes a copy gives its destination). Safe on worker threads.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/task/helpers.h"
#include "command/transfer/transfer.h"

namespace fyr {
class FyrClient;
}

namespace command {

// Logs message at WARN, counts one warning, keeps it as the run's first warning when no warning
// was kept yet, and writes record as one line of the warning report. Nothing when both are empty.
void recordWarnMessage(parallelContextCommand& c, std::string_view message, std::string_view record);

// The outcome of an abort: whether the caller may drop its checkpoint, and the abort's error.
struct AbortOutcome {
  bool mayDrop = false;
  std::optional<assist::Error> error;
};
// Aborts the multipart upload (with the command's payer). Success: INFO line, may drop. Failure:
// WARN line with the error's details; may drop only for a status the settings list as
// isAbortStatusForResumableTasks (the upload is gone or out of reach).
AbortOutcome abortMultipartUpload(const parallelContextCommand& c, const std::string& bucket, const std::string& key,
                                  const std::string& uploadId);

// Deletes the object (an empty version id names the current one) with the command's payer;
// the request id, or the error. Nothing is logged.
assist::Result<std::string> deleteObject(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                         const std::string& versionId);

// The attributes a copy gives its destination.
struct ObjectAttributes {
  std::map<std::string, std::string> metadata;
  std::string contentType;
  std::string storageClass;
  std::string redirectLocation;
};
// The user's metadata with every source metadata key it lacks added ("md5chksum" always from
// the source), and the source's content type, storage class and redirect location. Without
// source attributes, or with none holding user metadata, the source is read with a HEAD on
// client (its three texts are then empty); a failed HEAD is logged at WARN and gives only the
// user's metadata.
ObjectAttributes ensureObjectAttributesByClient(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                                const std::string& versionId, const MetaContext* source,
                                                const std::map<std::string, std::string>* metadata,
                                                const fyr::FyrClient& client);
// ensureObjectAttributesByClient on the process-wide storage client (only the user's metadata
// when there is none).
ObjectAttributes ensureObjectAttributes(const cloudUrlCommand& c, const std::string& bucket, const std::string& key,
                                        const std::string& versionId, const MetaContext* source,
                                        const std::map<std::string, std::string>* metadata);

}  // namespace command
