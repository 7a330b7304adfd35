#pragma once
// Version stamps of the database files: "R" followed by major, minor and patch numbers.
#include <string>

struct DbVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

// Drops the first character and reads the three numbers with atoi; a missing "." leaves the
// whole rest for that number, so "R6" reads as 6.6.6 and an empty text as 0.0.0.
DbVersion ParseVersion(const std::string& text);
// True when the stored version is strictly older than the reference.
bool IsVersionOlder(const std::string& reference, const std::string& stored);
