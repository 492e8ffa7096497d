// The four status singletons together: the application object creates them while the main window
// starts, so that the core's signals are caught before any panel opens, and removes them on the GUI
// thread before the application object goes (never by static destruction).
#pragma once

void CreateStatusSingletons();
void DestroyStatusSingletons();
