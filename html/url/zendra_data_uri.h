// The bytes a data: URI carries, Base64 or percent-encoded. The media type and its parameters
// (charset among them) are ignored and the payload is never converted between character sets:
// image decoders recognise the format from the bytes.
#pragma once

#include <memory>
#include <string_view>

#include "memory_stream.h"

namespace zendra {

// True and a new stream at position 0 holding at least one byte. False and no stream when the
// payload is empty or decodes to nothing, and for a percent-encoded URI that does not begin with
// "data:" (lower case) or has no ",". The Base64 form is marked by the first ";base64,"
// (case-sensitive) wherever it stands; callers pass only URLs that begin with "data:".
bool DecodeDataUri(std::string_view uri, std::unique_ptr<TMemoryStream> &stream);

} // namespace zendra
