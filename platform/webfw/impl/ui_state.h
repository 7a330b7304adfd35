#pragma once
// The UI process's layer state: whether CefInitialize succeeded, the backend it used, the
// application object and the custom schemes it registered. Written on the UI thread at
// initialisation and shut-down; IsInitialized may be asked from any thread.
#include <vector>

#include "platform/webfw/backend.h"

namespace webfw {

class UiState {
public:
    static bool IsInitialized();
    // The backend of the initialised layer, or none.
    static Backend* CurrentBackend();
    static const std::vector<SchemeRegistration>& Schemes();
    static bool IsCustomScheme(const std::string& scheme);
};

// Collects what an application object registers.
class SchemeCollector : public CefSchemeRegistrar {
public:
    bool AddCustomScheme(const CefString& schemeName, int options) override;
    std::vector<SchemeRegistration> schemes;
};

}  // namespace webfw
