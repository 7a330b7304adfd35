#pragma once
// webfw (this program's layer over WebKitGTK): tasks for the UI thread. CefPostTask may be called
// from any thread; tasks run later on the UI thread (the GLib default main context) in the order
// they were posted, so each sender's tasks keep their order. CefCurrentlyOn tells whether the
// caller is on that thread.
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_types.h"

class CefTask : public CefBaseRefCounted {
public:
    virtual void Execute() = 0;
};

// False when the layer is not initialised (the task is dropped).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostTask(CefThreadId threadId, std::function<void()> closure);
bool CefCurrentlyOn(CefThreadId threadId);

// Wraps a closure in a task.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

// The thread check at the entry of UI-thread methods; a call on another thread is a program
// fault, reported and stopped at once.
#define CEF_REQUIRE_UI_THREAD()                                                        \
    do {                                                                               \
        if (!CefCurrentlyOn(TID_UI)) {                                                 \
            fprintf(stderr, "%s:%d: %s called off the UI thread\n", __FILE__, __LINE__, \
                    __func__);                                                         \
            abort();                                                                   \
        }                                                                              \
    } while (0)
