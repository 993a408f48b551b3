/*
 * Downloads an object with a single GET, writing the body to a temporary file that is renamed over
 * the target only once it is complete. Control runs from downloadSmallFileWithRetry through
 * retrySmallDownload, which repeats downloadSmallFile; that sends the request and hands the reply
 * to replyToTarget, writeBodyToTarget and finally copyBodyToFile. Each attempt has its own
 * temporary file, so a failed one leaves the target as it was. A noRetry flag travels back up this
 * chain to tell failures worth repeating from final ones. The ranged download shares
 * copyBodyToFile, createFile and the temporary-file naming.
 */
#include "command/transfer/download/small.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "assist/file_util.h"
#include "assist/path_util.h"
#include "assist/sizes.h"
#include "assist/time_util.h"
#include "assist/uuid.h"
#include "command/core/console.h"
#include "command/i18n/format.h"
#include "command/core/lifecycle.h"
#include "command/core/log.h"
#include "command/core/misc.h"
#include "command/transfer/checkpoint_helpers.h"
#include "command/transfer/download/checks.h"
#include "command/transfer/shared.h"
#include "fyr/client.h"
#include "fyr/error.h"
#include "progress/counters.h"
#include "progress/progress_reader.h"
#include "ratelimit/rate_limit_reader.h"

namespace command {

namespace {

// Reads errno, so it must be called right after the failing system call, before anything else can
// overwrite the value.
assist::Error sysError(const std::string& what, const std::string& path) {
  return assist::Error::message(i18n::format("%s %s: %s", {what, path, std::string(std::strerror(errno))}));
}

// "photos/a.jpg" gives "a.jpg", a key without a slash is returned whole, and "photos/" gives an
// empty string.
std::string lastSegment(const std::string& key) {
  auto pos = key.rfind('/');
  return pos == std::string::npos ? key : key.substr(pos + 1);
}

// Any stat failure, not just a missing folder, leads to MkdirAll, whose error is then the one
// reported.
assist::Status ensureParent(const std::string& path) {
  std::string parent = assist::ParentOf(path);
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0) return assist::MkdirAll(parent, assist::kUserFolderMode);
  if (!S_ISDIR(st.st_mode)) {
    return assist::fail(i18n::format("Cannot create the parent folder [%s] due to a same file exits", {parent}));
  }
  return {};
}

// An existing file is emptied at the open; the mode counts only when the file is created.
assist::Result<assist::File> openForWrite(const std::string& path) {
  return assist::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, assist::kUserFileMode);
}

// A failed ownership change is logged and swallowed, since the data is already in place or can
// still be written.
void chownLogged(const std::string& path) {
  if (auto st = assist::Chown(path); !st) {
    doLog(assist::Level::WARN, i18n::format("Change own for file [%s] failed, %s", {path, st.error().text()}));
  }
}

// Gathers writes into one buffer of a fixed size before they reach the file.
class BufferedFileWriter {
 public:
  // The reserved capacity is the flush threshold. There is no flush on destruction, so the owner
  // must call flush() after the last write or lose the tail.
  BufferedFileWriter(assist::File& file, size_t size) : file_(file) { buf_.reserve(size); }
  assist::Status write(std::span<const char> data) {
    // With a capacity of 8 and 6 bytes held, 4 more would make 10, so the 6 are written first and
    // the 4 are then buffered. The insert below therefore never grows the buffer.
    if (buf_.size() + data.size() > buf_.capacity()) {
      if (auto st = flush(); !st) return st;
    }
    // The buffer is empty whenever this branch is taken: either it was just flushed, or a chunk
    // this large fitted only because nothing was held. Writing directly thus keeps the bytes in
    // order.
    if (data.size() >= buf_.capacity()) return file_.write(data);
    buf_.insert(buf_.end(), data.begin(), data.end());
    return {};
  }
  assist::Status flush() {
    if (buf_.empty()) return {};
    auto st = file_.write(std::span<const char>(buf_.data(), buf_.size()));
    // The bytes are dropped even when the write failed, so a later flush cannot write them a
    // second time; the error has to end the copy.
    buf_.clear();
    return st;
  }

 private:
  assist::File& file_;
  std::vector<char> buf_;
};

// A reader that hands out its source's bytes in chunks of at most `size` bytes per source read;
// a drain takes the source's chunks as they come.
class BoundedReader final : public assist::Reader {
 public:
  BoundedReader(assist::Reader& source, size_t size) : source_(source), size_(size) {}
  assist::Result<size_t> read(std::span<char> buf) override {
    return source_.read(buf.first(std::min(buf.size(), size_)));
  }
  assist::Status drainTo(assist::ChunkSink& sink, std::span<char> scratch) override {
    return source_.drainTo(sink, scratch.first(std::min(scratch.size(), size_)));
  }

 private:
  assist::Reader& source_;
  size_t size_;
};

// The failure of a reply that brought got bytes where expected were due.
assist::Error wrongLength(const std::string& path, int64_t got, int64_t expected) {
  return assist::Error::message(
      i18n::format("Download of [%s] got [%d] bytes, expected [%d]", {path, got, expected}));
}

}  // namespace

// Compares names without regard to case, as HTTP header names require. A matching name with no
// values is passed over and the search goes on; the result is empty when nothing matches.
std::string firstHeaderOf(const fyr::HeaderMap& headers, std::string_view name) {
  for (const auto& [k, values] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < k.size() && same; ++i) {
      // The casts matter because std::tolower is undefined for negative values other than EOF,
      // which a plain char may hold.
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same && !values.empty()) return values.front();
  }
  return {};
}

// Opens the file to write for three cases of fileStat: a folder (the key's last segment is put
// inside it), something else that exists, or nothing known at the path. The caller does the stat
// beforehand, so the steps below must cope with the path having changed since.
assist::Result<assist::File> createFile(const TransferSettings& settings, const std::string& key,
                                        const std::string& fileUrl, const std::optional<struct stat>& fileStat) {
  const bool force = settings.forceOverwriteForDownload;
  if (fileStat && S_ISDIR(fileStat->st_mode)) {
    std::string path = fileUrl + "/" + lastSegment(key);
    doLog(assist::Level::TRACE, i18n::format("Change file path: %s->%s", {fileUrl, path}));
    auto f = openForWrite(path);
    if (!f) return f;
    chownLogged(path);
    return f;
  }
  if (fileStat) {
    const bool pipe = S_ISFIFO(fileStat->st_mode);
    // A named pipe is replaced even without force, because opening one for writing would block
    // until a reader appears.
    if (pipe || force) {
      std::string why = pipe ? "(due to it is a named pipe) " : "";
      // ENOENT counts as success: the file went away after the caller's stat, which is what the
      // removal was for.
      if (::unlink(fileUrl.c_str()) != 0 && errno != ENOENT) {
        auto err = sysError("remove", fileUrl);
        doLog(assist::Level::INFO, i18n::format("Remove file [%s] %sfailed, %s", {fileUrl, why, err.text()}));
        return assist::fail(err);
      }
      doLog(assist::Level::INFO, i18n::format("Remove file [%s] %ssucceed", {fileUrl, why}));
      return openForWrite(fileUrl);
    }
    // Without force the existing file is truncated in place, so it keeps its inode, mode and hard
    // links.
    auto f = openForWrite(fileUrl);
    if (!f) return f;
    chownLogged(fileUrl);
    return f;
  }
  if (auto st = ensureParent(fileUrl); !st) return assist::fail(st.error());
  auto f = openForWrite(fileUrl);
  // With force a failed open gets one more try after a removal. A read-only file in a writable
  // folder, for example, refuses the open but can be unlinked and created anew.
  if (f || !force) return f;
  if (::unlink(fileUrl.c_str()) != 0) {
    // The open is the step that failed: when there was nothing to remove (a folder the user
    // cannot write) or the removal was refused too, the removal's error would hide the cause.
    if (errno != ENOENT) {
      doLog(assist::Level::INFO,
            i18n::format("Remove file [%s] failed, %s", {fileUrl, sysError("remove", fileUrl).text()}));
    }
    return f;
  }
  doLog(assist::Level::INFO, i18n::format("Remove file [%s] succeed", {fileUrl}));
  return openForWrite(fileUrl);
}

// Settles the final path without touching the target itself. With fileUrl "/data" being a folder
// and key "a/b.txt" the result is "/data/b.txt"; otherwise fileUrl is kept and its parent folder
// is made if needed.
assist::Result<std::string> prepareDownloadTarget(const std::string& key, const std::string& fileUrl,
                                                  const std::optional<struct stat>& fileStat) {
  if (fileStat && S_ISDIR(fileStat->st_mode)) {
    std::string path = fileUrl + "/" + lastSegment(key);
    doLog(assist::Level::TRACE, i18n::format("Change file path: %s->%s", {fileUrl, path}));
    return path;
  }
  if (auto st = ensureParent(fileUrl); !st) return assist::fail(st.error());
  return fileUrl;
}

// An empty folder means beside the target, which normally keeps the later rename within one
// filesystem. The ranged download also checks a checkpoint's temporary file against this folder,
// so a different result here makes earlier records unusable.
std::string tempFileFolder(const std::string& folder, const std::string& target) {
  return assist::NormalizeFilePath(folder.empty() ? assist::ParentOf(target) : folder);
}

// The fresh UUID keeps parallel downloads into one folder apart. The ranged download recognizes
// its own temporary files by name, so the pattern must not change on its own.
std::string newTempFilePath(const std::string& folder, const std::string& target) {
  std::string name = i18n::format("%s.%s.temp", {assist::NewUuid(), std::string("oss")});
  return assist::NormalizeFilePath(tempFileFolder(folder, target) + "/" + name);
}

// Writes from the file's current position, so a ranged caller seeks first, and leaves the file
// open. A negative expected means the length is unknown and turns off both length checks. Local
// write, flush and sync errors set noRetry; a broken or wrongly sized reply may be tried again.
CopyOutcome copyBodyToFile(const TransferSettings& settings, assist::Reader& body, assist::File& file,
                           int64_t expected, std::shared_ptr<progress::SingleBarChan> bar,
                           std::shared_ptr<ratelimit::RateLimiter> limiter, assist::Writer* alsoTo) {
  CopyOutcome out;
  BoundedReader buffered(
      body, static_cast<size_t>(readBufferSize(expected >= 0 ? expected : INT64_MAX, settings.readBufferIoSize)));
  auto progressReader = progress::NewSingleProgressReader(buffered, -1, std::move(bar));
  std::unique_ptr<assist::Reader> limited;
  assist::Reader* outer = progressReader.get();
  if (limiter) {
    // The limiter wraps the progress reader by reference, so progressReader must outlive limited;
    // the declaration order ensures it.
    limited = ratelimit::NewRateLimitReaderWithLimiter(*progressReader, std::move(limiter), expected);
    outer = limited.get();
  }
  BufferedFileWriter writer(file, static_cast<size_t>(settings.downloadWriteBuffer()));
  // The body is drained into the file: a reply hands over its chunks where the network library
  // received them (16 KiB each from libcurl), and the writer gathers them into writes of its
  // buffer's size, one copy in all rather than one through each buffer of a read loop.
  struct ToFile final : assist::ChunkSink {
    BufferedFileWriter& writer;
    assist::Writer* alsoTo;
    CopyOutcome& out;
    int64_t expected;
    const std::string& path;
    // Source and disk errors both come back as the status of drainTo; this flag is what tells them
    // apart afterwards.
    bool writeFailed = false;
    ToFile(BufferedFileWriter& w, assist::Writer* also, CopyOutcome& o, int64_t e, const std::string& p)
        : writer(w), alsoTo(also), out(o), expected(e), path(p) {}
    assist::Status take(std::span<const char> chunk) override {
      // Counted before the check: with 100 expected and 96 read, a chunk of 16 makes 112 and is
      // refused whole. writeFailed stays false, so the attempt can be repeated.
      out.read += static_cast<int64_t>(chunk.size());
      // Bytes past the expected length would land on what follows in the file (the next part of
      // a ranged download, perhaps already saved): the reply is refused before any is written.
      if (expected >= 0 && out.read > expected) {
        return assist::fail(wrongLength(path, out.read, expected));
      }
      if (auto st = writer.write(chunk); !st) {
        writeFailed = true;
        return st;
      }
      // The second writer sees a chunk only after the file writer accepted it, and its failure
      // does not end the download.
      if (alsoTo != nullptr) {
        if (auto st = alsoTo->write(chunk); !st) {
          doLog(assist::Level::WARN, i18n::format("Write md5 value failed, %s", {st.error().text()}));
        }
      }
      return {};
    }
  } toFile(writer, alsoTo, out, expected, file.path());
  assist::PooledBuffer pooled;
  if (auto st = outer->drainTo(toFile, pooled.span()); !st) {
    out.noRetry = toFile.writeFailed;
    out.result = st;
    return out;
  }
  if (expected >= 0 && out.read != expected) {
    // A reply that ended early (or ran long) must not pass for the object: retry it.
    out.result = assist::fail(wrongLength(file.path(), out.read, expected));
    return out;
  }
  // Up to a buffer's worth of bytes is still in memory here; without this flush the file would
  // lack its end.
  if (auto st = writer.flush(); !st) {
    out.noRetry = true;
    out.result = st;
    return out;
  }
  if (settings.fsyncForDownload) {
    if (auto st = file.sync(); !st) {
      out.noRetry = true;
      out.result = st;
    }
  }
  return out;
}

// The order protects an existing target: copy, close, check, and only then rename. Any failure
// before the rename leaves the target's content as it was.
CopyOutcome writeBodyToTarget(const TransferContext& x, assist::Reader* body, int64_t length, const DownloadRequest& r,
                              const ItemChannel& ch, assist::Writer* alsoTo, const std::function<TargetCheck()>& check) {
  const TransferSettings& settings = x.settings;
  CopyOutcome out;
  // Changes only the result and noRetry, so the byte count of a finished copy survives a later
  // failure.
  auto fail = [&out](const assist::Error& e, bool noRetry) {
    out.result = assist::fail(e);
    out.noRetry = noRetry;
    return out;
  };
  auto target = prepareDownloadTarget(r.key, r.fileUrl, r.fileStat);
  if (!target) return fail(target.error(), true);
  const std::string temp = newTempFilePath(x.folders.tempFileDir, *target);
  // Registered before the file is created, so that it never exists without being registered for
  // removal at exit.
  removeAtExit(temp);
  // O_EXCL makes the open fail rather than write into a file that already has this name.
  auto file = assist::OpenFile(temp, O_WRONLY | O_CREAT | O_EXCL, assist::kUserFileMode);
  if (!file) {
    // The Remover below does not exist yet, so this path has to withdraw the registration itself.
    keepAtExit(temp);
    return fail(file.error(), true);
  }
  // Covers every return from here on: the file is unlinked unless keep is set, and only then is
  // the exit registration withdrawn.
  struct Remover {
    std::string path;
    bool keep = false;
    ~Remover() {
      if (!keep) ::unlink(path.c_str());
      keepAtExit(path);
    }
  } removeTemp{temp};

  // A missing body is an error only when bytes were announced; with a length of 0 the empty
  // temporary file becomes the target.
  if (body != nullptr) {
    out = copyBodyToFile(settings, *body, *file, length, ch.bar, ch.limiter, alsoTo);
  } else if (length > 0) {
    out.result = assist::fail("the reply has no body");
  }
  if (!out.result) return out;
  // Some filesystems report a failed write only at close, so this result must be known before the
  // rename.
  if (auto st = file->closeChecked(); !st) return fail(st.error(), true);
  // Runs after the last byte arrived, so a change to the source during the transfer can still be
  // noticed before the target is replaced.
  if (check) {
    TargetCheck checked = check();
    if (!checked.result) return fail(checked.result.error(), !checked.retry);
  }
  // Overwriting is always on at this step, whereas the ranged download passes the
  // forceOverwriteForDownload setting.
  if (auto st = assist::RenameFile(temp, *target, true, static_cast<int>(settings.downloadWriteBuffer()),
                                   settings.fsyncForDownload);
      !st) {
    return fail(st.error(), true);
  }
  removeTemp.keep = true;
  chownLogged(*target);
  return out;
}

// Makes one attempt. The request carries no If-Match; instead the reply's length is compared with
// the known size beforehand, and the source is checked again once the body is written.
SmallAttempt downloadSmallFile(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch) {
  SmallAttempt a;
  auto client = x.storage();
  if (!client) {
    a.error = client.error();
    a.noRetry = true;
    return a;
  }
  const MetaContext& meta = *r.meta;
  fyr::GetObjectInput input;
  input.Bucket = r.bucket;
  input.Key = r.key;
  input.VersionId = r.versionId;
  input.RequestPayer = x.payer();
  auto reply = (*client)->GetObject(&input);
  refuseReplyOfOtherLength(reply, r.key, meta.Size);
  // The abort flag is null because, unlike in a ranged download, there are no other parts to stop.
  return replyToTarget(x, reply, r, ch, nullptr, [&] {
    return TargetCheck{
        checkSourceChangedForDownload(x, r.bucket, r.key, r.versionId, unixSeconds(meta.LastModified), nullptr)};
  });
}

// Takes over once a request was answered, whichever way it was sent. An error reply is final only
// when the settings list it as an abort status.
SmallAttempt replyToTarget(const TransferContext& x, assist::Result<fyr::GetObjectOutput>& reply,
                           const DownloadRequest& r, const ItemChannel& ch, assist::Writer* alsoTo,
                           const std::function<TargetCheck()>& check) {
  SmallAttempt a;
  if (!reply) {
    a.noRetry = x.settings.isAbortStatusForResumableTasks(reply.error());
    a.error = reply.error();
    return a;
  }
  BodyCloser closeBody(reply->Body.get());
  const std::string requestId =
      reply->RequestId.empty() ? firstHeaderOf(reply->ResponseHeaders, "x-fyr-request-id") : reply->RequestId;
  // Works on a copy, so a limiter made here serves this attempt alone and the caller's channel is
  // unchanged.
  ItemChannel paced = ch;
  if (!paced.limiter) paced.limiter = x.createRateLimiter();
  CopyOutcome written = writeBodyToTarget(x, reply->Body.get(), reply->ContentLength, r, paced, alsoTo, check);
  // Set before the result is tested, so that a failed attempt also reports how much it read.
  a.bytes = written.read;
  if (!written.result) {
    a.error = wrapWithRequestId(&written.result.error(), requestId);
    a.noRetry = written.noRetry;
    return a;
  }
  a.requestId = requestId;
  a.status = reply->StatusCode;
  return a;
}

// Without a bar from the caller, a non-empty object gets one that is started and waited for here;
// a caller's bar is left for the caller to finish. The outcome is that of the last attempt.
DownloadOutcome retrySmallDownload(const TransferSettings& settings, int64_t size, std::shared_ptr<progress::SingleBarChan> bar,
                                   const std::function<SmallAttempt(std::shared_ptr<progress::SingleBarChan>)>& attempt) {
  std::shared_ptr<progress::SingleBarChan> own;
  if (!bar && size >= 1) {
    own = newSingleFileBar(settings, size);
    own->Start();
    bar = own;
  }
  SmallAttempt last = retryAttempts(settings.maxRetryCount, "Failed to download object", bar.get(),
                                    [&] { return attempt(bar); });
  if (own) own->WaitToFinished();
  DownloadOutcome out;
  out.status = last.status;
  out.requestId = last.requestId;
  out.error = last.error;
  out.md5 = last.md5;
  return out;
}

DownloadOutcome downloadSmallFileWithRetry(const TransferContext& x, const DownloadRequest& r, const ItemChannel& ch) {
  // The channel is rebuilt around the bar handed in, since that may be the one retrySmallDownload
  // made rather than ch.bar.
  return retrySmallDownload(x.settings, r.meta->Size, ch.bar, [&](std::shared_ptr<progress::SingleBarChan> b) {
    return downloadSmallFile(x, r, ItemChannel{std::move(b), ch.limiter, ch.printMode});
  });
}

}  // namespace command
