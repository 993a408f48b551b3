#pragma once
// The checkpoint steps the multipart upload and the multipart copy take alike on their records:
// resume a record or drop it (aborting the upload it names), abort the uploads that records cut
// short in temporary files name, and write a new record's first checkpoint. A record type
// takes part through recordedUpload, which names the multipart upload it records.

#include <sys/stat.h>

#include <string>

#include "assist/error.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/context.h"

namespace command {

// The multipart upload a record names; any of the three is empty when it names none. It refers
// into the record, so it lives no longer than the record.
struct RecordedUpload {
  const std::string& bucket;
  const std::string& key;
  const std::string& uploadId;
};

inline RecordedUpload recordedUpload(const UploadFileCheckpoint& record) {
  return {record.Bucket, record.Key, record.UploadId};
}
inline RecordedUpload recordedUpload(const CopyObjectCheckpoint& record) {
  return {record.DestinationBucket, record.DestinationKey, record.UploadId};
}

// Aborts the upload record names (when it names one) and removes its checkpoint at path; an
// error when the upload may still exist (the record then stays, so a later run can try again)
// or the file cannot be removed.
template <class Record>
assist::Status discardRecord(const TransferContext& x, const std::string& path, const Record& record) {
  const RecordedUpload named = recordedUpload(record);
  if (!named.bucket.empty() && !named.key.empty() && !named.uploadId.empty()) {
    AbortOutcome aborted = abortMultipartUpload(x, named.bucket, named.key, named.uploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
  }
  return removeCheckpointFile(path);
}

// A run stopped while it saved the first record of a new upload leaves that record only in a
// temporary file: the upload it names (when it is bucket/key's) is aborted, so none stays open
// on the service. The temporary files themselves go with the next save.
template <class Record>
void abortLeftoverUploads(const TransferContext& x, const std::string& checkpointFile, const std::string& bucket,
                          const std::string& key) {
  for (const std::string& leftover : checkpointLeftovers(checkpointFile)) {
    auto bytes = readCheckpointBytes(leftover);
    if (!bytes) continue;
    Record cut;
    (void)decodeCheckpoint(*bytes, cut);  // a cut record may still name its upload
    const RecordedUpload named = recordedUpload(cut);
    if (named.bucket == bucket && named.key == key && !named.uploadId.empty()) {
      abortMultipartUpload(x, bucket, key, named.uploadId);
    }
  }
}

// Reads the checkpoint at checkpointFile into record: true when it is a valid record (isValid)
// of the transfer to bucket/key to resume; false when there is none (the leftovers' uploads
// then aborted) or it was dropped (its upload aborted when it is bucket/key's). An error
// (folderMessage()) when the path is a folder, or when a dropped record must stay.
template <class Record, class Valid, class FolderMessage>
assist::Result<bool> loadRecordToResume(const TransferContext& x, const std::string& checkpointFile,
                                        const std::string& bucket, const std::string& key, Record& record,
                                        Valid&& isValid, FolderMessage&& folderMessage) {
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) != 0) {
    abortLeftoverUploads<Record>(x, checkpointFile, bucket, key);
    return false;
  }
  if (S_ISDIR(entry.st_mode)) return assist::fail(assist::Error::message(folderMessage()));
  if (auto loaded = loadCheckpoint(checkpointFile, record); !loaded) {
    // A cut record still names its upload when the cut came late enough: abort that one (only
    // when it is this target's), so no orphan upload stays behind.
    doLog(assist::Level::WARN, i18n::format("Checkpoint file [%s] is not a whole record, %s",
                                            {checkpointFile, loaded.error().text()}));
    Record named;
    const RecordedUpload cut = recordedUpload(record);
    if (cut.bucket == bucket && cut.key == key) named = record;
    if (auto dropped = discardRecord(x, checkpointFile, named); !dropped) return assist::fail(dropped.error());
    record = Record();
    return false;
  }
  if (!isValid(record)) {
    if (auto dropped = discardRecord(x, checkpointFile, record); !dropped) return assist::fail(dropped.error());
    record = Record();
    return false;
  }
  return true;
}

// Writes the first checkpoint of a record whose upload was just started; when it cannot be
// written the new upload is aborted, and the write's error (or the abort's) returned.
template <class Record>
assist::Status saveFirstRecord(const TransferContext& x, const std::string& checkpointFile, const Record& record) {
  if (auto written = recordCheckpointFile(checkpointFile, record); !written) {
    const RecordedUpload named = recordedUpload(record);
    AbortOutcome aborted = abortMultipartUpload(x, named.bucket, named.key, named.uploadId);
    if (!aborted.mayDrop) return assist::fail(*aborted.error);
    return written;
  }
  return {};
}

}  // namespace command
