// Compiled only by the build's own tests: includes one engine header in a room's library.
#include TV_PLANTED_HEADER
