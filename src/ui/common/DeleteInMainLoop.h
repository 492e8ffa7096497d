// Deletes a window (or any object of the GUI thread) once control is back in the program's main
// event loop, with nothing of the window's own code left on the stack.
//
// deleteLater alone is not enough for a window that a nested event loop (a message box's exec, a
// menu, a folder chooser) may run above a call into: when deleteLater is called from inside that
// nested loop, Qt deletes the object as soon as that loop turns, and the window's code below the
// loop then runs on freed memory once the loop returns. Here the object waits, hidden by the
// caller, until the main loop (QApplication::exec, the outermost loop) is the one that runs, and is
// deleted from there. Without any event loop running (tests), the next delivery of posted events
// deletes it. GUI thread only.
#pragma once

class QObject;

void DeleteInMainLoop(QObject* object);
