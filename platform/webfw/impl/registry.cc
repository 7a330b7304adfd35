#include <mutex>

#include "platform/webfw/backend.h"

namespace webfw {
namespace {

std::mutex g_mtxRegistry;
Backend* g_pBackend = nullptr;
ChildBackend* g_pChildBackend = nullptr;

}  // namespace

void RegisterBackend(Backend* backend) {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    g_pBackend = backend;
}

void UnregisterBackend(Backend* backend) {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    if (g_pBackend == backend) g_pBackend = nullptr;
}

Backend* ActiveBackend() {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    return g_pBackend;
}

void RegisterChildBackend(ChildBackend* backend) {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    g_pChildBackend = backend;
}

void UnregisterChildBackend(ChildBackend* backend) {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    if (g_pChildBackend == backend) g_pChildBackend = nullptr;
}

ChildBackend* ActiveChildBackend() {
    std::lock_guard<std::mutex> lock(g_mtxRegistry);
    return g_pChildBackend;
}

}  // namespace webfw
