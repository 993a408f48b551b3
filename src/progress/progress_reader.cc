/*
 * Passes a body through a chain of reads in which each class calls its base first: the limit is
 * applied, then the digest, then the reporting, so bytes cut off by the limit are neither hashed
 * nor counted. A Reset runs the other way, rewinding the source before it takes back the reports.
 */
#include "progress/progress_reader.h"

#include "progress/counters.h"

namespace progress {

assist::Result<size_t> ReaderWrapper::read(std::span<char> buf) {
  if (TotalCount == 0) return 0;
  auto n = source_->read(buf);
  if (TotalCount < 0) return n;
  // With a limit of 10 and 8 bytes passed, left is 2: a source read of 5 returns 2, and the next
  // call returns 0. The source may thus have advanced further than the bytes returned.
  int64_t left = TotalCount - ReadedCount;
  // Tested before the error, so a source that fails after the limit still reads as ended.
  if (left <= 0) return 0;
  if (!n) return n;
  auto got = static_cast<int64_t>(*n);
  if (got >= left) {
    ReadedCount = TotalCount;
    return static_cast<size_t>(left);
  }
  ReadedCount += got;
  return n;
}

CheckSumReader::CheckSumReader(assist::Reader& source, int64_t totalCount, bool md5)
    : ReaderWrapper(source, totalCount), md5Hash_(md5 ? assist::GetMd5Writer() : nullptr) {}

assist::Result<size_t> CheckSumReader::read(std::span<char> buf) {
  auto n = ReaderWrapper::read(buf);
  if (n && *n > 0 && md5Hash_) md5Hash_->update(std::string_view(buf.data(), *n));
  return n;
}

std::string CheckSumReader::digest() {
  if (!md5Hash_) return std::string();
  if (!taken_) {
    checksum_ = md5Hash_->digest();
    taken_ = true;
  }
  return checksum_;
}

std::string CheckSumReader::HexMd5() {
  std::string d = digest();
  // An empty string can only mean that there is no MD5, since a real digest has 16 bytes.
  return d.empty() ? d : assist::Hex(d);
}

std::string CheckSumReader::Base64Md5() {
  std::string d = digest();
  return d.empty() ? d : assist::Base64Encode(d);
}

void CheckSumReader::restartMd5() {
  if (md5Hash_) md5Hash_ = assist::GetMd5Writer();
}

// Both read() and drainTo report through here, which keeps reported_ equal to what the counters
// and the bar were given.
void SingleProgressReader::report(int64_t got) {
  reported_ += got;
  globalCounters.AddEffectiveStream(got);
  globalCounters.AddFinishedStream(got);
  if (BarCh) BarCh->Send64(got);
}

assist::Result<size_t> SingleProgressReader::read(std::span<char> buf) {
  auto n = CheckSumReader::read(buf);
  if (n && *n > 0) report(static_cast<int64_t>(*n));
  return n;
}

assist::Status SingleProgressReader::drainTo(assist::ChunkSink& sink, std::span<char> scratch) {
  // The shortcut below reads source_ directly, past the limit and the hash, so it is taken only
  // when neither applies.
  if (TotalCount >= 0 || digesting()) return assist::Reader::drainTo(sink, scratch);
  struct Counted final : assist::ChunkSink {
    SingleProgressReader& reader;
    assist::ChunkSink& next;
    Counted(SingleProgressReader& r, assist::ChunkSink& n) : reader(r), next(n) {}
    assist::Status take(std::span<const char> chunk) override {
      // Counted before the sink takes the chunk, so a chunk the sink refuses stays counted.
      reader.report(static_cast<int64_t>(chunk.size()));
      return next.take(chunk);
    }
  } counted(*this, sink);
  return source_->drainTo(counted, scratch);
}

assist::Status SingleProgressReaderV2::Reset() {
  auto* again = dynamic_cast<assist::IRepeatable*>(source_);
  if (again == nullptr) return assist::fail(UnsupportResetError);
  // Nothing is taken back before the source has rewound, so a failed reset leaves the counts and
  // digest alone.
  if (auto done = again->Reset(); !done) return done;
  restartMd5();
  if (reported_ > 0) {
    if (BarCh) BarCh->Send64(-reported_);
    globalCounters.AddEffectiveStream(-reported_);
    globalCounters.AddFinishedStream(-reported_);
  }
  // Without this a second Reset would subtract the same bytes again; without clearing ReadedCount
  // a limited retry would end early.
  reported_ = 0;
  ReadedCount = 0;
  return {};
}

std::unique_ptr<SingleProgressReader> NewSingleProgressReader(assist::Reader& source, int64_t limit,
                                                              std::shared_ptr<SingleBarChan> bar) {
  return std::make_unique<SingleProgressReader>(source, limit, false, std::move(bar));
}

std::unique_ptr<SingleProgressReaderV2> NewSingleProgressReaderV2(assist::Reader& source, int64_t limit, bool md5,
                                                                  std::shared_ptr<SingleBarChan> bar) {
  return std::make_unique<SingleProgressReaderV2>(source, limit, md5, std::move(bar));
}

}  // namespace progress
