// A platform hook for tests; no Windows counterpart.
#pragma once

namespace tvnt {

// Makes pages asked for with MM_DONT_ZERO_ALLOCATION come holding a stale pattern (0xA5
// bytes), as recycled memory may on Windows, so callers that rely on zeros show it.
void MmSetStalePages(bool stale);

} // namespace tvnt
