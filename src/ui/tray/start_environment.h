#pragma once

#include <optional>
#include <string>

namespace zarnivel::ui {

// What the tray program arranges before QApplication exists, so that a
// program that draws nothing with GL maps no GL stack and gives back what a
// scan freed. Each setting is left alone when the environment already has it.
//
// - QT_XCB_GL_INTEGRATION=none: Qt's xcb platform loads no GL integration.
// - GDK_GL=disable: under GNOME, Xfce and other GTK desktops Qt loads GTK's
//   platform theme where it is installed; GTK then opens a display of its own
//   and GDK may probe GLX there to choose its visuals (it does under GNOME
//   Shell), which maps Mesa's drivers and, without a GPU, its software
//   renderer and libLLVM (some 47 MiB resident). GTK's widgets and dialogs
//   draw without GL either way.
// - glibc's heap thresholds (unless MALLOC_TRIM_THRESHOLD_,
//   MALLOC_MMAP_THRESHOLD_ or a glibc.malloc tunable sets one) fixed at 1 MiB
//   to trim and 8 MiB to map: left to themselves they rise with the scan's
//   large buffers, and the top of a worker thread's arena, which no
//   malloc_trim reaches, then keeps tens of MiB that were freed.
// - glibc's arenas (unless MALLOC_ARENA_MAX or glibc.malloc.arena_max sets
//   them) at most two, one for the main thread and one the scan's threads
//   share: what a scan keeps lies in fewer partly used pages than when each
//   of its threads has an arena (some 3 MiB less after a first scan of a
//   gigabyte of logs).
//
// The returned value says what finishStartEnvironment() takes back.
struct StartEnvironment {
  bool setGdkGl = false;
};
StartEnvironment prepareStartEnvironment();

// Once QApplication exists (GTK read GDK_GL while it was made): removes
// GDK_GL again when prepareStartEnvironment() set it, so that it reaches no
// program started from here. QT_XCB_GL_INTEGRATION stays, as Qt reads it
// when a window first needs GL.
void finishStartEnvironment(const StartEnvironment& prepared);

// Whether the user tuned glibc's heap thresholds: MALLOC_TRIM_THRESHOLD_ or
// MALLOC_MMAP_THRESHOLD_ set, or GLIBC_TUNABLES naming a glibc.malloc
// threshold (the values of those three variables, absent when unset).
bool heapThresholdsTuned(const std::optional<std::string>& trimThreshold,
                         const std::optional<std::string>& mmapThreshold,
                         const std::optional<std::string>& tunables);
// Whether the user set glibc's number of arenas: MALLOC_ARENA_MAX set, or
// GLIBC_TUNABLES naming glibc.malloc.arena_max.
bool arenaCountTuned(const std::optional<std::string>& arenaMax,
                     const std::optional<std::string>& tunables);

}  // namespace zarnivel::ui
