/*
 * Keeps one pointer to the active backend and one to the active child backend, each behind its own
 * mutex; a new registration replaces the current one.
 */
#include <mutex>

#include "platform/webfw/backend.h"

namespace webfw {
namespace {

// One registered engine of a kind; a later registration replaces the earlier one.
template <class Engine>
class Slot {
public:
    void Set(Engine* engine) {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_pEngine = engine;
    }
    // The pointer is cleared only when it matches, so unregistering an engine that was already
    // replaced leaves its successor registered.
    void Clear(Engine* engine) {
        std::lock_guard<std::mutex> lock(m_mtx);
        if (m_pEngine == engine) m_pEngine = nullptr;
    }
    // The registry does not own engines; it only hands back what Set stored.
    Engine* Get() {
        std::lock_guard<std::mutex> lock(m_mtx);
        return m_pEngine;
    }

private:
    std::mutex m_mtx;
    Engine* m_pEngine = nullptr;
};

Slot<Backend> g_backend;
Slot<ChildBackend> g_childBackend;

}  // namespace

void RegisterBackend(Backend* backend) { g_backend.Set(backend); }
void UnregisterBackend(Backend* backend) { g_backend.Clear(backend); }
Backend* ActiveBackend() { return g_backend.Get(); }

void RegisterChildBackend(ChildBackend* backend) { g_childBackend.Set(backend); }
void UnregisterChildBackend(ChildBackend* backend) { g_childBackend.Clear(backend); }
ChildBackend* ActiveChildBackend() { return g_childBackend.Get(); }

}  // namespace webfw
