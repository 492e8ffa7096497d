// The heap's free memory given back to the system. glibc's allocator keeps what a thread frees in
// that thread's arena and returns pages on its own only from the top of a heap, so the working sets
// of the scan and of the transfers stay resident after their work is done though nothing uses them:
// after the first scan and upload of 20,000 songs about 16 MB of the program's 37 MB of anonymous
// memory was such free heap.
#pragma once

// Gives the free pages of every arena back (malloc_trim); true when some went. It walks the free
// blocks of every arena, a fraction of a millisecond for the program's heap: call it where work that
// freed much has ended, not on a timer of its own.
bool ReleaseFreeHeap();
