// Start-up of the document model's process-wide tables.
#pragma once

namespace zendra {

// Builds the interned-name table and the character-reference tables, in that order, and registers
// the maker of generated ::before and ::after elements, before any document exists; later calls do nothing. The
// engine's start-up calls this first and then the style-sheet tables, so that the run-time ids those tables intern (383
// on) come out the same in every run.
void ZendraDomStartup();

} // namespace zendra
