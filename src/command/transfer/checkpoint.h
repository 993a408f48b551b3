#pragma once
// The checkpoint store of resumable transfers (uploads, downloads, copies): where a checkpoint
// file lies, the three checkpoint records, how a record is saved and loaded, the part plans of
// multipart transfers and the tests that a loaded plan still describes its file or object.
//
// A save never leaves a cut file behind: the record goes to a temporary file in the same folder,
// is flushed and renamed over the checkpoint, so a process killed in the middle of a save leaves
// the previous whole record. While its parts are made, a multipart transfer saves its record
// whole only now and then; the parts finished in between go to the record's parts log
// (parts_log.h), which a load applies after the record. A load is strict: a document that is
// not one whole record is a load failure, whatever part of it could be read (the part that was
// read is still handed back, so the caller can abort the multipart upload it names).

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assist/error.h"

namespace command {

// The kind of a checkpoint, which names its subfolder of the checkpoint folder.
enum CheckpointKind : int { kUploadCheckpoint = 0, kDownloadCheckpoint = 1, kCopyCheckpoint = 2 };

// The most parts an upload or copy plan has; a download plan has at most kMaxDownloadParts.
inline constexpr int64_t kMaxUploadParts = 10000;
inline constexpr int64_t kMaxDownloadParts = 50000;

// One uploaded or copied part: its number (from 1) and its ETag as the service returned it.
struct PartEtag {
  int PartNumber = 0;
  std::string ETag;
};

// The source file of an upload when its plan was made.
struct FileInfo {
  int64_t LastModified = 0;  // whole seconds since 1970-01-01 UTC
  int64_t Size = 0;
};

// One part of an upload plan: PartEtag's two elements first, then its place in the file.
struct UploadPart : PartEtag {
  int64_t Offset = 0;
  int64_t PartSize = 0;
  bool IsCompleted = false;
};

// The record of one resumable upload.
struct UploadFileCheckpoint {
  std::string Bucket;
  std::string Key;
  std::string FileUrl;   // the source path exactly as the caller gave it
  std::string UploadId;  // left out of the file when empty
  ::command::FileInfo FileInfo;
  std::vector<UploadPart> UploadParts;

  // True when the record is for this bucket, key and path, the file still has the size and the
  // modification second of the plan, an upload id is set, and the parts cover the file.
  bool isValid(const std::string& bucket, const std::string& key, const std::string& path,
               const struct stat& info) const;
};

// A source object when a download or copy plan was made.
struct ObjectInfo {
  int64_t LastModified = 0;  // whole seconds since 1970-01-01 UTC
  int64_t Size = 0;
  std::string ETag;
};

// The temporary file of a ranged download.
struct TempFileInfo {
  std::string TempFileUrl;  // absolute path
  int64_t Size = 0;
};

// One byte range of a download plan (both ends inclusive).
struct DownloadPart {
  int PartNumber = 0;
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  bool IsCompleted = false;
};

// The record of one resumable download.
struct DownloadFileCheckpoint {
  std::string Bucket;
  std::string Key;
  std::string VersionId;  // always written
  std::string FileUrl;    // the target path exactly as the caller gave it
  ::command::ObjectInfo ObjectInfo;
  ::command::TempFileInfo TempFileInfo;
  std::vector<DownloadPart> DownloadParts;
};

// One byte range of a copy plan (both ends inclusive), PartEtag's two elements first.
struct CopyPart : PartEtag {
  int64_t RangeStart = 0;
  int64_t RangeEnd = 0;
  bool IsCompleted = false;
};

// The record of one resumable multipart copy.
struct CopyObjectCheckpoint {
  std::string SourceBucket;
  std::string SourceKey;
  std::string SourceVersionId;
  std::string DestinationBucket;
  std::string DestinationKey;
  std::string UploadId;  // left out of the file when empty
  ::command::ObjectInfo ObjectInfo;
  std::vector<CopyPart> CopyParts;

  // True when the record copies this source (bucket, key, version id) to this destination, the
  // source still has the planned size, ETag and last-modified second, an upload id is set, and
  // the parts cover the source.
  bool isValid(const std::string& srcBucket, const std::string& srcKey, const std::string& versionId,
               const std::string& dstBucket, const std::string& dstKey, const ::command::ObjectInfo& source) const;
};

// The plan of parts of a record.
inline std::vector<UploadPart>& planOf(UploadFileCheckpoint& record) { return record.UploadParts; }
inline std::vector<DownloadPart>& planOf(DownloadFileCheckpoint& record) { return record.DownloadParts; }
inline std::vector<CopyPart>& planOf(CopyObjectCheckpoint& record) { return record.CopyParts; }

// --- file names ---

// "%s/%s/%s.txt" of checkpointDir, the kind's folder and the lower-case hex MD5 of
// "first_second", or "first_second_third" when third is not empty.
std::string getCheckpointFile(std::string_view checkpointDir, std::string_view first, std::string_view second,
                              std::string_view third, CheckpointKind kind);
// The subfolder name of a kind: "download", "copy", and "upload" for the upload kind and for any
// value outside the three.
std::string_view checkpointKindFolder(CheckpointKind kind);

// True when the last element of path is named as this program names the temporary files of
// ranged downloads ("<uuid>.oss.temp"): the only local files a checkpoint may have removed.
bool isOwnTempFileName(std::string_view path);
// True when path is named as isOwnTempFileName says and lies directly in folder (both compared
// in their normalised absolute form): the only temporary file a checkpoint of a run that puts
// its temporary files in folder may name, move onto a target or remove.
bool isOwnTempFileIn(std::string_view path, std::string_view folder);

// --- one run per checkpoint ---

// An exclusive lock on a checkpoint for as long as this value lives: a run works from a
// checkpoint (reads, saves, removes it, uses the temporary file it names) only while it holds
// one. The lock is taken on a file beside the checkpoint ("<checkpoint>.lock"), because every
// save replaces the checkpoint's own file by a rename; the lock file is removed on release, and
// by the exit's clean-up when an interrupt ends the run while it is held (a killed process may
// leave it: the next run takes the lock on it as on a new one).
class CheckpointLock {
 public:
  CheckpointLock() = default;
  ~CheckpointLock();
  CheckpointLock(CheckpointLock&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  CheckpointLock& operator=(CheckpointLock&&) = delete;
  CheckpointLock(const CheckpointLock&) = delete;
  CheckpointLock& operator=(const CheckpointLock&) = delete;

  // Takes the lock of the checkpoint at checkpointFile without waiting. Errors: "The checkpoint
  // file [%s] is in use, the same object is being transferred by another run" when another run
  // (or another item of this run) holds it, and those of opening the lock file.
  static assist::Result<CheckpointLock> acquire(const std::string& checkpointFile);

 private:
  int fd_ = -1;
  std::string path_;
};

// --- saving and loading ---

// True when name (a bare file name) is one of the temporary files a save of the checkpoint
// named checkpointName writes: checkpointName, ".", a lower-case UUID and ".tmp".
bool isCheckpointTempNameOf(std::string_view checkpointName, std::string_view name);
// The paths of the temporary files (plain files only) that saves of the checkpoint at path left
// behind when the process was stopped before their rename.
std::vector<std::string> checkpointLeftovers(const std::string& path);
// Removes the temporary files that saves of the checkpoint at path left behind when the process
// was stopped before their rename; no other file is touched. Failures are ignored. Only the
// transfer that owns the checkpoint may call it (a save of its own is never in flight then).
void removeCheckpointLeftovers(const std::string& path);
// Removes the checkpoint at path (one already gone counts as removed), its parts log and its
// leftovers.
assist::Status removeCheckpointFile(const std::string& path);

// Writes bytes as the whole content of path (0600, only its owner may read it): into a temporary
// file of the same folder, flushed to disk, then renamed over path. The temporary file is removed
// when any step fails (path is then unchanged) and by the exit when an interrupt comes meanwhile.
assist::Status writeCheckpointBytes(const std::string& path, std::string_view bytes);
// The whole content of path, or the read error. Temporary files are left alone: a reader may
// look while the owning transfer, perhaps in another process, is in the middle of a save.
assist::Result<std::string> readCheckpointBytes(const std::string& path);

// Saves the record at path (see writeCheckpointBytes), encoded as checkpoint_codec.h says, and
// then removes its parts log, all of which the record now holds; a record the file cannot carry
// is refused and nothing is written.
assist::Status recordCheckpointFile(const std::string& path, const UploadFileCheckpoint& record);
assist::Status recordCheckpointFile(const std::string& path, const DownloadFileCheckpoint& record);
assist::Status recordCheckpointFile(const std::string& path, const CopyObjectCheckpoint& record);

// The error of a finished part whose number is not in its record's plan.
assist::Error partNotInPlan(int partNumber);
// Loads path into record: a read error is returned; an empty file leaves the record untouched
// and is no error; otherwise the decoding's outcome (a failed decoding leaves what was read). A
// whole record gets the parts its parts log adds (parts_log.h).
assist::Status loadCheckpoint(const std::string& path, UploadFileCheckpoint& record);
assist::Status loadCheckpoint(const std::string& path, DownloadFileCheckpoint& record);
assist::Status loadCheckpoint(const std::string& path, CopyObjectCheckpoint& record);

// --- part plans ---

// The part size of an object of `size` bytes: partSize when it is 1 or more; otherwise, for a
// download, 50 MiB below 1 GiB and 100 MiB from there; for an upload or copy 9 MiB below 100 MiB,
// 20 MiB below 500 MiB, 30 MiB below 1 GiB, 40 MiB below 5 GiB, else 50 MiB.
int64_t autoSelectPartSize(int64_t partSize, int64_t size, bool forDownload);

// A multipart plan: the part size and the number of parts.
struct PartPlan {
  int64_t partSize = 0;
  int64_t count = 0;
};
// The plan of an object of `size` bytes with the set part size (below 1: automatic): when size
// divided by the part size reaches the kind's part limit (10000, downloads 50000) the part size
// becomes size / limit rounded up; the count is size / part size rounded up. The caller refuses a
// plan of an upload or copy whose part size exceeds 5 GiB (kMaxPartSize of part_limits.h).
PartPlan planPartSize(int64_t size, int64_t partSize, bool forDownload);

// The parts of an upload plan: count parts of partSize bytes from offset 0, the last holding the rest.
std::vector<UploadPart> planUploadParts(int64_t size, const PartPlan& plan);
// The inclusive ranges of a download plan, the last ending at size - 1.
std::vector<DownloadPart> planDownloadParts(int64_t size, const PartPlan& plan);
// The inclusive ranges of a copy plan, the last ending at size - 1.
std::vector<CopyPart> planCopyParts(int64_t size, const PartPlan& plan);

// True when the parts are numbered 1..n in list order, lie one after the other from offset 0 and
// end exactly at size, each completed part carrying an ETag: the only plans a resume may trust.
bool uploadPartsCoverFile(const std::vector<UploadPart>& parts, int64_t size);
// The same for the inclusive ranges of a download plan (no ETags).
bool downloadPartsCoverObject(const std::vector<DownloadPart>& parts, int64_t size);
// The same for the inclusive ranges of a copy plan (completed parts carry an ETag).
bool copyPartsCoverObject(const std::vector<CopyPart>& parts, int64_t size);

// The number of requests the transfer of one object of `size` bytes takes: 1 below the
// threshold and below 5 GiB, else the part count of an upload or copy plan.
int64_t caculateCount(int64_t size, int64_t bigfileThreshold, int64_t partSize);

}  // namespace command
