#pragma once
// The query callback of the database benchmarks: answers are consumed, a failure ends the run
// with its text, so a benchmark never measures a command that failed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "database/sqlite_query.h"

class CheckedCallback : public ISQLiteQueryCallback {
public:
    void Success(const std::string& text) override { benchmark::DoNotOptimize(text.size()); }
    void Failure(int code, const std::string& text) override {
        std::cerr << "command failed: " << code << ' ' << text << '\n';
        std::abort();
    }
};
