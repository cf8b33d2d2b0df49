// The spin budgets of ke's own waits. Private to ke.
#pragma once

#include <chrono>

namespace tvnt::internal {

// As KiSpinBriefly, for a thread of a queue waiting for its next entry. Such threads spin
// among themselves, apart from the threads that wait for the work they carry out: a
// requester spinning for its transfer's end never keeps the thread that ended it from
// spinning for the next, nor the other way round.
bool KiSpinBrieflyForEntry(std::chrono::nanoseconds budget, bool (*done)(void *), void *context);

// Whether Linux has lately had more runnable threads than twice its processors, this
// process's spinners left out: a spinner then holds a processor that a thread with work
// waits for, and a long spin costs more than the wake it saves.
bool KiProcessorsCrowded();

} // namespace tvnt::internal
