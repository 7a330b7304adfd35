/*
 * Registers one WebKitBackend, created once and kept for the whole process, with RegisterBackend.
 */
#include "platform/webfw/platform_backend.h"

#include "platform/webfw/webkit/webkit_backend.h"

namespace webfw {

void InstallPlatformBackend() {
    static WebKitBackend backend;
    RegisterBackend(&backend);
}

}  // namespace webfw
