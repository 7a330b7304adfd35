#pragma once
// ClientApplication: the main program's application object. It turns every terminate request
// (the quit item, SIGTERM, SIGINT) into an orderly close of all root windows; a second request
// while the windows close ends the process at once. The start-up steps of the program
// (single-instance check, framework settings, first root window) are here too, so that main
// stays a list of calls. UI thread.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/ui/menu_model.h"
#include "platform/ui/single_instance.h"
#include "platform/ui/toolkit.h"
#include "platform/webfw/cef_app.h"
#include "platform/webfw/cef_types.h"

// "Another copy of ZOR Client is already running."
std::string AnotherCopyText(const std::string& productName);

// The single-instance rule: the lock when this is the only copy; none (after the alert) when
// another copy holds it.
bool IsAnotherCopyRunning(std::unique_ptr<ui::SingleInstanceLock>& lock);

// The framework settings of the program for the application data folder.
void FillProgramSettings(CefSettings& settings, const std::string& appDataDir);

// The sample tests by their numbers, the main menu's "Tests" menu.
ui::MenuItem MakeSampleTestsMenu();
// The main menu: the designed menu with the sample tests at position 1.
ui::MenuModel MakeMainMenu();

// The first root window's bounds from the main screen M and the deepest screen's height.
ui::Rect InitialWindowBounds(const ui::Rect& mainScreen, int deepestHeight);

class ClientApplication {
public:
    // The terminate request; the second and later ones kill the process.
    static void Terminate();
    // The number of terminate requests seen so far.
    static int32_t TerminateCount();
    // Installs the main menu and opens the first root window with the start page.
    static void CreateApplication();
    // A sample-test item of the menu: runs the test on the browser of the key window's root window.
    static void MenuItemSelected(int tag);
};
