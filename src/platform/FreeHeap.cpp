/*
 * Forwards to glibc's malloc_trim, whose nonzero result means memory went back.
 */
#include "platform/FreeHeap.h"

#include <malloc.h>

bool ReleaseFreeHeap() { return malloc_trim(0) != 0; }
