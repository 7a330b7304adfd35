#pragma once
// webfw (this program's layer over WebKitGTK): the framework's time record and clock. Fields are
// in UTC; the clock reads the system's real-time clock to the millisecond.
#include <cstdint>

struct CefTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day_of_week = 0;
    int day_of_month = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    // Milliseconds since 1 January 1970, 00:00:00 UTC (day of week is not read).
    double GetMilliseconds() const;
};

void cef_time_now(CefTime* time);
// Milliseconds from cef1 to cef2; false when either is missing.
bool cef_time_delta(const CefTime* cef1, const CefTime* cef2, long long* delta);
