#pragma once

namespace zarnivel::ui {

// Runs the tray application until the user quits it; returns the process's
// exit status. Without a display (neither DISPLAY nor WAYLAND_DISPLAY set,
// unless QT_QPA_PLATFORM names a platform that needs none) it prints one line
// pointing to --report and returns 1 before any Qt object exists. A second
// start in the same session asks the running one to show its panel and
// returns 0. SIGTERM, SIGINT and SIGHUP end the event loop like Quit. The
// environment is prepared first (start_environment.h).
// Call once, from main(), on the main thread.
int runTrayApplication(int argc, char** argv);

}  // namespace zarnivel::ui
