#pragma once
// A value bound to a statement parameter: SQL NULL, an integer, a real, a text or a blob.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

struct SqlBlob {
    std::string bytes;
    bool operator==(const SqlBlob& other) const { return bytes == other.bytes; }
};

using SqlValue = std::variant<std::nullptr_t, int64_t, double, std::string, SqlBlob>;
using SqlParams = std::vector<SqlValue>;

// SQL text with "?" placeholders and the values that go into them, in order.
struct SqlFragment {
    std::string sql;
    SqlParams params;
};
