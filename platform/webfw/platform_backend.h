#pragma once
// webfw (this program's layer over WebKitGTK): choosing the engine of the UI process. The program
// calls InstallPlatformBackend once before CefInitialize; tests install the fake instead
// (fake/fake_backend.h).
namespace webfw {

// Registers the WebKitGTK engine (process lifetime).
void InstallPlatformBackend();

}  // namespace webfw
