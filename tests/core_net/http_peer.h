#pragma once
// The scripted HTTP server (tests/peers/http_script_server.py) as a child process, and what the
// client's callbacks reported.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "net_test_support.h"
#include "tests/common/test_support.h"

namespace net_test {

// One request as the server received it.
struct LoggedRequest {
    int conn = 0;
    std::string method;
    std::string target;
    std::string raw;
};

class ScriptedHttpServer {
public:
    explicit ScriptedHttpServer(const std::string& folder) : m_strLog(folder + "/requests.log") {
        std::string script = zor_test::SourceDir() + "/tests/peers/http_script_server.py";
        std::string line;
        if (m_process.Start({"python3", script, "--log", m_strLog}) && m_process.ReadLine(line) &&
            line.rfind("PORT ", 0) == 0) {
            m_wPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        }
    }

    uint16_t Port() const { return m_wPort; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_wPort) + path;
    }

    std::vector<LoggedRequest> Requests() const {
        std::vector<LoggedRequest> requests;
        std::ifstream in(m_strLog);
        std::string line;
        while (std::getline(in, line)) {
            JsonMap fields;
            CUtilities::ParseFlatJson(line, fields);
            LoggedRequest request;
            request.conn = std::stoi(fields["conn"]);
            request.method = fields["method"];
            request.target = fields["target"];
            const std::string& encoded = fields["raw"];
            request.raw.resize(encoded.size() + 1);
            int n =
                CUtilities::Base64Decode(request.raw.data(), static_cast<int>(request.raw.size()),
                                         reinterpret_cast<const unsigned char*>(encoded.data()),
                                         static_cast<int>(encoded.size()));
            request.raw.resize(n > 0 ? static_cast<size_t>(n) : 0);
            requests.push_back(request);
        }
        return requests;
    }

private:
    std::string m_strLog;
    ChildProcess m_process;
    uint16_t m_wPort = 0;
};

// Every outcome the client reported, in order; the callbacks are plain functions, so the
// record is process-wide.
struct Outcome {
    std::string id;
    bool ok = false;
    std::string body;  // the body, or the failure reason
    int status = 0;
};

class OutcomeLog {
public:
    static OutcomeLog& Get() {
        static OutcomeLog log;
        return log;
    }
    static void OnBody(const std::string& id, const char* data, unsigned long length) {
        Get().Add({id, true, std::string(data, length), 0});
    }
    static void OnFailure(const std::string& id, int status, const std::string& reason) {
        Get().Add({id, false, reason, status});
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.clear();
    }
    std::vector<Outcome> Snapshot() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_outcomes;
    }
    // Waits for at least `count` outcomes and gives them.
    std::vector<Outcome> WaitFor(size_t count) {
        zor_test::WaitFor([&] { return Snapshot().size() >= count; });
        return Snapshot();
    }

private:
    void Add(const Outcome& outcome) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outcomes.push_back(outcome);
    }
    std::mutex m_mutex;
    std::vector<Outcome> m_outcomes;
};

}  // namespace net_test
