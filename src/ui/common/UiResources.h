// The compiled-in pictures (":/logo/...", ":/img/..."). The library is static, so main (and every
// test binary that shows them) registers them once with InitUiResources before using them.
#pragma once

void InitUiResources();
