/*
 * Parses and rebuilds a program's command line. InitFromArgv splits argv into the program name,
 * switches and plain arguments. Switches keep the position they were first seen in and the value
 * they were last given. GetArgv writes the three parts back out in that same order.
 */
#include "platform/webfw/cef_command_line.h"

#include <algorithm>
#include <string>

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() { return new CefCommandLine(); }

void CefCommandLine::Reset() {
    m_program.clear();
    m_switches.clear();
    m_switchOrder.clear();
    m_arguments.clear();
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    // Clears every earlier switch and argument, so each parse starts fresh even when argv turns
    // out to be empty or null.
    Reset();
    if (argc <= 0 || !argv) return;
    m_program = argv[0] ? argv[0] : "";
    bool switchesEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i] ? argv[i] : "";
        // Only the first "--" ends the switches. A later "--" is kept as an ordinary argument.
        if (!switchesEnded && arg == "--") {
            switchesEnded = true;
            continue;
        }
        // "--x" counts 2 dashes and "-x" counts 1. A lone "-", or any word without a leading dash,
        // counts 0 and becomes an argument.
        size_t dashes = arg.rfind("--", 0) == 0 ? 2 : (arg.size() > 1 && arg[0] == '-' ? 1 : 0);
        if (switchesEnded || dashes == 0) {
            m_arguments.push_back(arg);
            continue;
        }
        std::string body = arg.substr(dashes);
        size_t equals = body.find('=');
        if (equals == std::string::npos) {
            AppendSwitch(body);
        } else {
            // Only the first '=' splits the switch. "--size=10" gives switch "size" with value
            // "10", and "--a=b=c" gives switch "a" with value "b=c".
            AppendSwitchWithValue(body.substr(0, equals), body.substr(equals + 1));
        }
    }
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) const {
    auto it = m_switches.find(name);
    return it == m_switches.end() ? CefString() : it->second;
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    // A repeated switch keeps its first place in the order, while its latest value replaces the
    // earlier one.
    if (m_switches.count(name) == 0) m_switchOrder.push_back(name);
    m_switches[name] = value;
}

void CefCommandLine::GetArgv(std::vector<CefString>& argv) const {
    argv.clear();
    argv.push_back(m_program);
    for (const CefString& name : m_switchOrder) {
        const CefString& value = m_switches.at(name);
        // A switch with an empty value is written bare, as in "--quiet", and one with a value as
        // "--size=10".
        argv.push_back("--" + name.ToString() + (value.empty() ? "" : "=" + value.ToString()));
    }
    if (!m_arguments.empty()) {
        // If any argument starts with '-', a "--" is written ahead of the arguments, so parsing
        // the output again keeps them as arguments rather than switches.
        if (std::any_of(m_arguments.begin(), m_arguments.end(),
                        [](const CefString& a) { return !a.empty() && a.ToString()[0] == '-'; })) {
            argv.push_back("--");
        }
        argv.insert(argv.end(), m_arguments.begin(), m_arguments.end());
    }
}
