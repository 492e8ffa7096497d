/*
 * Holds one process-wide sign-in state, Settled until Set changes it.
 */
#include "ui/status/SignInState.h"

namespace SignInState {

namespace {

State g_state = State::Settled;

}  // namespace

State Current() { return g_state; }

void Set(State state) { g_state = state; }

}  // namespace SignInState
