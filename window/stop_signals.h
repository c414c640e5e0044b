#pragma once

// Makes SIGINT and SIGTERM end the event loop as closing the window does, so
// the program ends the same way, instead of the process dying where it stands.
// Call once on the GUI thread once the application object exists.
void quit_on_stop_signals();

// The signal that ended the event loop, or 0 when none did.
int received_stop_signal();
