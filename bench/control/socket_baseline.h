// The baseline of the control figures: a bare round trip on a Unix stream socket between
// two threads of this process, with the request and reply sizes of a control request and
// blocking reads on both sides, as the machine's road has.
#pragma once

#include <cstddef>

// Seconds per round trip, the best of a few rounds.
double BareSocketRoundTrip(size_t requestBytes, size_t replyBytes);
