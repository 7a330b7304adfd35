#pragma once
// The script-engine performance tests of the renderer: PerfTestDelegate puts the read-only window
// functions GetPerfTests, RunPerfTest and PerfTestReturnValue on every script context; any page
// may call them. RunPerfTest times one test of the table (value creation, arrays, functions,
// objects, accessors, context entry and evaluation) and returns its milliseconds. Renderer main
// thread; a test blocks it for its whole run.
#include <cstdint>

#include "subprocess/render_process_delegate.h"

struct PerfTestEntry {
    const char* name;
    int64_t (*run)(int iterations);
    int iterations;
};

// The 21 tests, in table order.
const PerfTestEntry* PerfTestTable(size_t& count);

class PerfTestDelegate : public RenderProcessDelegate {
public:
    PerfTestDelegate() = default;

    void OnContextCreated(CefRefPtr<RendererApp> app, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;

private:
    IMPLEMENT_REFCOUNTING(PerfTestDelegate);
};
