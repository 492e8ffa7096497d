/*
 * Asks the kernel for the calling thread's id through the raw gettid system call.
 */
#include "base/TransferThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

unsigned long TransferThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }
