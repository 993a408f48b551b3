#pragma once
// The log of finished parts beside a checkpoint record ("<checkpoint>.log"). A record holds the
// plan and the parts done when it was last saved whole; the log adds the parts finished since,
// a line each, appended and synced in batches by the record's writer (checkpoint_writer.h), so
// that what a finished part costs on disk is one short line whatever the part count. Loading a
// checkpoint reads the record, then the log (checkpoint.h); a program that reads only the
// record resumes from it too, and sends again what only the log lists.
//
// The first line names the plan the log belongs to (the record's multipart upload, or the
// temporary file of a download), so the log of another plan is never applied. Each part line
// carries its own check: a torn or damaged line ends the log there, and only the lines before it
// are trusted.
//
// Form: "parts-log 1 " and 32 hex digits naming the plan, then a line per part: 8 hex digits (the
// CRC-32 of what follows the blank after them), a blank, the part number and, for parts that keep
// one, a blank and the ETag; in the ETag every byte outside '!'..'~', and '%', is written "%XX".

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "assist/error.h"
#include "command/transfer/checkpoint.h"

namespace command {

// The path of the parts log of the checkpoint at checkpointFile.
std::string partsLogPath(const std::string& checkpointFile);

// The first line of the parts log of record's plan, its line feed included.
std::string partsLogHeader(const UploadFileCheckpoint& record);
std::string partsLogHeader(const DownloadFileCheckpoint& record);
std::string partsLogHeader(const CopyObjectCheckpoint& record);

// Appends the log line of a finished part to out.
void appendPartsLogLine(std::string& out, int partNumber, std::string_view etag);

// Marks in record the parts the log text lists, up to its first line that is not whole and
// intact or names a part outside the plan; nothing when the text's first line is not the
// header of record's plan. Returns the number of lines applied.
size_t applyPartsLog(std::string_view text, UploadFileCheckpoint& record);
size_t applyPartsLog(std::string_view text, DownloadFileCheckpoint& record);
size_t applyPartsLog(std::string_view text, CopyObjectCheckpoint& record);

// Removes the parts log of the checkpoint at checkpointFile; one already gone counts as removed.
assist::Status removePartsLog(const std::string& checkpointFile);

// Marks part completed with etag, where its kind keeps an ETag.
template <class Part, class Etag>
void markCompleted(Part& part, Etag&& etag) {
  part.IsCompleted = true;
  if constexpr (std::is_base_of_v<PartEtag, Part>) part.ETag = std::forward<Etag>(etag);
}

}  // namespace command
