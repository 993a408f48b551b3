#pragma once
// Checkpoint records of each kind with a plan of small parts, for the tests of the record's
// writer and its parts log.

#include "command/transfer/checkpoint.h"

namespace checkpointtest {

using command::CopyObjectCheckpoint;
using command::DownloadFileCheckpoint;
using command::UploadFileCheckpoint;

// A record of kind R with a plan of n parts of 10 bytes, none completed.
template <class R>
R planned(int n);
template <>
inline UploadFileCheckpoint planned(int n) {
  UploadFileCheckpoint r;
  r.Bucket = "b";
  r.Key = "k";
  r.FileUrl = "/f";
  r.UploadId = "up";
  r.FileInfo.Size = 10 * n;
  r.UploadParts = command::planUploadParts(10 * n, {10, n});
  return r;
}
template <>
inline DownloadFileCheckpoint planned(int n) {
  DownloadFileCheckpoint r;
  r.Bucket = "b";
  r.Key = "k";
  r.FileUrl = "/f";
  r.ObjectInfo = {1, 10 * n, "\"e\""};
  r.TempFileInfo = {"/t/0f8fad5b-d9cb-469f-a165-70867728950e.oss.temp", 10 * n};
  r.DownloadParts = command::planDownloadParts(10 * n, {10, n});
  return r;
}
template <>
inline CopyObjectCheckpoint planned(int n) {
  CopyObjectCheckpoint r;
  r.SourceBucket = "s";
  r.SourceKey = "k";
  r.DestinationBucket = "d";
  r.DestinationKey = "k";
  r.UploadId = "up";
  r.ObjectInfo = {1, 10 * n, "\"e\""};
  r.CopyParts = command::planCopyParts(10 * n, {10, n});
  return r;
}

}  // namespace checkpointtest
