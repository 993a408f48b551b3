#pragma once
// The checkpoint steps of every resumable transfer (the multipart upload, the multipart copy and
// the ranged download): under the checkpoint's lock, load the record and resume it or drop it,
// else plan a new one (openRecord, loadRecord). Beside them the steps of the records that name a
// multipart upload (the upload's and the copy's): drop a record aborting the upload it names,
// abort the uploads that records cut short in temporary files name, and write a new record's
// first checkpoint. Such a record type takes part through recordedUpload, which names the
// multipart upload it records.

#include <sys/stat.h>

#include <string>

#include "assist/error.h"
#include "command/core/log.h"
#include "command/i18n/format.h"
#include "command/transfer/checkpoint.h"
#include "command/transfer/checkpoint_codec.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/context.h"
#include "command/transfer/parts_log.h"

namespace command {

// How one transfer reads, plans and checkpoints its record, for openRecord. On the transfer's own
// thread.
template <class Record>
class RecordSteps {
 public:
  virtual ~RecordSteps() = default;
  // The checkpoint file of this transfer.
  virtual const std::string& checkpointFile() const = 0;
  // Reads the checkpoint into record: true for a valid record to resume, false when there is
  // none or it was dropped; an error when it is a folder or a dropped record must stay.
  virtual assist::Result<bool> load(Record& record) = 0;
  // Plans a new record (and what it names: a multipart upload, a temporary file) and writes its
  // first checkpoint.
  virtual assist::Status plan(Record& record) = 0;
};

// A record to work from, and the checkpoint's lock, held for as long as this value lives.
template <class Record>
struct OpenedRecord {
  CheckpointLock lock;
  Record record;
  bool resumed = false;  // loaded from the checkpoint, not planned anew
};

// Takes the lock of steps' checkpoint, loads the record and, when there is none to resume, plans
// a new one: the record to work from, or the first error (the lock's when another run holds it).
template <class Record>
assist::Result<OpenedRecord<Record>> openRecord(RecordSteps<Record>& steps) {
  // Another run working on this target works from this checkpoint and what it names: neither is touched.
  auto lock = CheckpointLock::acquire(steps.checkpointFile());
  if (!lock) return assist::fail(lock.error());
  OpenedRecord<Record> opened{std::move(*lock), Record(), false};
  auto loaded = steps.load(opened.record);
  if (!loaded) return assist::fail(loaded.error());
  // What a killed save left is no longer needed once the record was read (the load looked at it
  // for an upload to abort); saves themselves never look for it.
  removeCheckpointLeftovers(steps.checkpointFile());
  opened.resumed = *loaded;
  if (!opened.resumed) {
    // A log without a record to resume belongs to no plan.
    if (auto removed = removePartsLog(steps.checkpointFile()); !removed) return assist::fail(removed.error());
    if (auto planned = steps.plan(opened.record); !planned) return assist::fail(planned.error());
  }
  return opened;
}

// What loadRecord asks of one kind of record: whether it may be resumed, and how a checkpoint
// that may not is dropped.
template <class Record>
class RecordLoad {
 public:
  virtual ~RecordLoad() = default;
  // There is no checkpoint.
  virtual void noRecord() {}
  // The error text of a checkpoint path that is a folder.
  virtual std::string folderMessage() const = 0;
  // Whether a whole record may be resumed.
  virtual bool isValid(const Record& record) const = 0;
  // Drops a checkpoint that is not a whole record (cut: what was read of it; why: the load's error).
  virtual assist::Status dropCut(const Record& cut, const assist::Error& why) = 0;
  // Drops a whole record that may not be resumed.
  virtual assist::Status drop(const Record& record) = 0;
};

// Reads the checkpoint at checkpointFile into record: true when it is a whole record that may be
// resumed; false when there is none, or it was dropped (record then empty). An error
// (folderMessage()) when the path is a folder, or the drop's error.
template <class Record>
assist::Result<bool> loadRecord(const std::string& checkpointFile, Record& record, RecordLoad<Record>& kind) {
  struct stat entry {};
  if (::stat(checkpointFile.c_str(), &entry) != 0) {
    kind.noRecord();
    return false;
  }
  if (S_ISDIR(entry.st_mode)) return assist::fail(assist::Error::message(kind.folderMessage()));
  if (auto loaded = loadCheckpoint(checkpointFile, record); !loaded) {
    if (auto dropped = kind.dropCut(record, loaded.error()); !dropped) return assist::fail(dropped.error());
    record = Record();
    return false;
  }
  if (!kind.isValid(record)) {
    if (auto dropped = kind.drop(record); !dropped) return assist::fail(dropped.error());
    record = Record();
    return false;
  }
  return true;
}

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
// on the service. The temporary files themselves go once the record is opened.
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

// loadRecord for a record of the transfer to bucket/key that names a multipart upload: valid when
// isValid says so; with no checkpoint the uploads its leftovers name are aborted; a dropped record's
// upload is aborted (a cut one's only when it is bucket/key's). folderMessage() gives the
// error of a checkpoint path that is a folder.
template <class Record, class Valid, class FolderMessage>
assist::Result<bool> loadRecordToResume(const TransferContext& x, const std::string& checkpointFile,
                                        const std::string& bucket, const std::string& key, Record& record,
                                        Valid&& isValid, FolderMessage&& folderMessage) {
  class UploadRecordLoad final : public RecordLoad<Record> {
   public:
    UploadRecordLoad(const TransferContext& x, const std::string& checkpointFile, const std::string& bucket,
                     const std::string& key, Valid& isValid, FolderMessage& folderMessage)
        : x_(x), checkpointFile_(checkpointFile), bucket_(bucket), key_(key), isValid_(isValid),
          folderMessage_(folderMessage) {}
    void noRecord() override { abortLeftoverUploads<Record>(x_, checkpointFile_, bucket_, key_); }
    std::string folderMessage() const override { return folderMessage_(); }
    bool isValid(const Record& record) const override { return isValid_(record); }
    assist::Status dropCut(const Record& cut, const assist::Error& why) override {
      // A cut record still names its upload when the cut came late enough: abort that one (only
      // when it is this target's), so no orphan upload stays behind.
      doLog(assist::Level::WARN,
            i18n::format("Checkpoint file [%s] is not a whole record, %s", {checkpointFile_, why.text()}));
      Record named;
      const RecordedUpload upload = recordedUpload(cut);
      if (upload.bucket == bucket_ && upload.key == key_) named = cut;
      return discardRecord(x_, checkpointFile_, named);
    }
    assist::Status drop(const Record& record) override { return discardRecord(x_, checkpointFile_, record); }

   private:
    const TransferContext& x_;
    const std::string& checkpointFile_;
    const std::string& bucket_;
    const std::string& key_;
    Valid& isValid_;
    FolderMessage& folderMessage_;
  } kind(x, checkpointFile, bucket, key, isValid, folderMessage);
  return loadRecord(checkpointFile, record, kind);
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
