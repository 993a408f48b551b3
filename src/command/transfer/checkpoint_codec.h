#pragma once
// The XML form of the checkpoint records: one root element named after the record, one element
// per field in the record's order, no declaration, no indentation, no line breaks, numbers in
// decimal, truth values "true" or "false", an empty text as an empty element pair (only the
// upload and copy records leave out an empty UploadId). Every text reads back byte for byte:
// carriage returns and line feeds are written as character references, and blanks are kept; a
// record with a text that cannot (one holding a NUL byte) is refused instead.

#include <string>
#include <string_view>

#include "assist/error.h"
#include "command/transfer/checkpoint.h"

namespace command {

// The record's XML text, or an error naming the first element whose text holds a NUL byte.
assist::Result<std::string> encodeCheckpoint(const UploadFileCheckpoint& record);
assist::Result<std::string> encodeCheckpoint(const DownloadFileCheckpoint& record);
assist::Result<std::string> encodeCheckpoint(const CopyObjectCheckpoint& record);

// Reads a record from its XML text: elements matched by name, unknown ones skipped, missing
// ones left as they are. A root of another name, a document that is not one whole element, and
// a number or truth value that cannot be read are errors; what was read before stays filled in.
assist::Status decodeCheckpoint(std::string_view text, UploadFileCheckpoint& record);
assist::Status decodeCheckpoint(std::string_view text, DownloadFileCheckpoint& record);
assist::Status decodeCheckpoint(std::string_view text, CopyObjectCheckpoint& record);

}  // namespace command
