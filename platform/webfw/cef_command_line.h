#pragma once
// webfw (this program's layer over WebKitGTK): a process command line split into the program,
// switches ("--name" or "--name=value", also with a single dash) and plain arguments. "--" ends
// the switches.
#include <map>
#include <vector>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"

class CefCommandLine : public CefBaseRefCounted {
public:
    using ArgumentList = std::vector<CefString>;
    using SwitchMap = std::map<CefString, CefString>;

    static CefRefPtr<CefCommandLine> CreateCommandLine();

    bool IsValid() const { return true; }
    void InitFromArgv(int argc, const char* const* argv);
    void Reset();
    // The program followed by the switches and the arguments, as a process would receive them.
    void GetArgv(std::vector<CefString>& argv) const;
    CefString GetProgram() const { return m_program; }
    void SetProgram(const CefString& program) { m_program = program; }

    bool HasSwitches() const { return !m_switches.empty(); }
    bool HasSwitch(const CefString& name) const { return m_switches.count(name) != 0; }
    // Empty when the switch is missing or has no value.
    CefString GetSwitchValue(const CefString& name) const;
    void GetSwitches(SwitchMap& switches) const { switches = m_switches; }
    void AppendSwitch(const CefString& name) { AppendSwitchWithValue(name, CefString()); }
    void AppendSwitchWithValue(const CefString& name, const CefString& value);

    bool HasArguments() const { return !m_arguments.empty(); }
    void GetArguments(ArgumentList& arguments) const { arguments = m_arguments; }
    void AppendArgument(const CefString& argument) { m_arguments.push_back(argument); }

private:
    CefCommandLine() = default;

    CefString m_program;
    SwitchMap m_switches;
    std::vector<CefString> m_switchOrder;
    ArgumentList m_arguments;
    IMPLEMENT_REFCOUNTING(CefCommandLine);
};
