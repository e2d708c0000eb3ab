#pragma once

// JUCE 7 on Linux sets window properties whose atoms a window manager normally creates
// ("WM_PROTOCOLS", "_NET_WM_STATE" ...). On a bare X server (Xvfb in CI, no window
// manager) they do not exist and the first window aborts with BadAtom. This interns
// them on a connection held open for the life of the process (the server forgets its
// atoms when its last client leaves). libX11 is opened the way JUCE opens it, at run
// time, so nothing extra is linked. Call it before the first window is created.
//
// It also installs an X error handler that reports and carries on, as every host does.
// JUCE installs one only in a standalone program, so a plug-in editor in a test process
// would meet Xlib's default handler, which ends the process: with several test processes
// on one server, the focus window another process is closing can vanish between JUCE's
// XGetInputFocus and XQueryTree, and that BadWindow is then fatal.

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#if defined(__linux__)
  #include <dlfcn.h>
#endif

namespace zel::test
{
#if defined(__linux__)
namespace detail
{
/** Xlib's XErrorEvent, as far as this handler reads it. */
struct XErrorEventHead
{
    int type;
    void* display;
    unsigned long resourceid;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};

inline int reportXErrorAndCarryOn (void*, XErrorEventHead* event)
{
    std::fprintf (stderr, "X error %d (request %d) ignored, as a host would\n", (int) event->error_code,
                  (int) event->request_code);
    return 0;
}
} // namespace detail
#endif

inline void internWindowManagerAtoms()
{
#if defined(__linux__)
    static void* display = nullptr; // deliberately never closed
    if (display != nullptr || std::getenv ("DISPLAY") == nullptr)
        return;
    void* lib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr)
        return;
    using OpenDisplay = void* (*) (const char*);
    using InternAtom = unsigned long (*) (void*, const char*, int);
    using Flush = int (*) (void*);
    using ErrorHandler = int (*) (void*, detail::XErrorEventHead*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
    if (auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (lib, "XSetErrorHandler")))
        setErrorHandler (detail::reportXErrorAndCarryOn);
    auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (lib, "XOpenDisplay"));
    auto internAtom = reinterpret_cast<InternAtom> (dlsym (lib, "XInternAtom"));
    auto flush = reinterpret_cast<Flush> (dlsym (lib, "XFlush"));
    if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
        return;
    display = openDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_MOTIF_WM_HINTS" })
        internAtom (display, name, 0);
    flush (display);
#endif // other systems have no X server to prepare
}
} // namespace zel::test
