#pragma once
// OtherProcessApp: the application object of child processes other than renderers: the shared
// base and nothing more.
#include "shell/process_app_base.h"

class OtherProcessApp : public ProcessAppBase {
public:
    OtherProcessApp() = default;

private:
    IMPLEMENT_REFCOUNTING(OtherProcessApp);
};
