#pragma once
// webfw (this program's layer over WebKitGTK): what a page asked for a window it opens
// (window.open features); each coordinate counts only when marked as set.
struct CefPopupFeatures {
    int x = 0;
    bool xSet = false;
    int y = 0;
    bool ySet = false;
    int width = 0;
    bool widthSet = false;
    int height = 0;
    bool heightSet = false;
    bool menuBarVisible = true;
    bool statusBarVisible = true;
    bool toolBarVisible = true;
    bool scrollbarsVisible = true;
};
