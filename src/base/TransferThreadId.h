// The thread identifier that every transfer signal carries: the kernel's id of the calling thread,
// so that the upload client, the upload processors and the download processors give one transfer
// one id.
#pragma once

unsigned long TransferThreadId();
