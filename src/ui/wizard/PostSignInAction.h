// What the main window does once the core has started after a sign-in, and why the program was
// restarted (the RestartPurpose preference, written by whoever restarted it).
#pragma once

enum PostSignInAction : int {
    kPostSignInNothing = 0,
    kPostSignInUploadSetupDone = 1,       // first-run balloon after 100 ms
    kPostSignInDownloadPurchased = 2,     // balloon after 5 s, download the free and purchased music
    kPostSignInDownloadWholeLibrary = 3,  // balloon after 5 s, download the whole library
};

enum RestartPurpose : int {
    kRestartNone = 0,
    kRestartSignInThenUploadSetup = 1,  // sign in, then run the upload setup again
    kRestartUploadSetupDone = 2,
    kRestartDownloadWholeLibrary = 3,
    kRestartDownloadPurchased = 4,
};
