// Where the automatic sign-in stands, for the status line of the windows: the main window sets it,
// the upload status reads it. While the program connects or waits to try again, the status line
// says so instead of the upload counts. GUI thread only.
#pragma once

namespace SignInState {

enum class State {
    Settled,         // signed in, or nothing in progress: the status line shows the uploads
    Connecting,      // the automatic sign-in is under way
    WaitingToRetry,  // an attempt failed; the session tries again by itself
};

State Current();
void Set(State state);

}  // namespace SignInState
