// The script API's static entry points: the current context and value creation in it.
#include <vector>

#include "platform/webfw/backend.h"

namespace webfw {
namespace {

// Contexts entered on this thread, innermost last.
std::vector<CefRefPtr<EngineContext>>& ContextStack() {
    // thread_local gives each thread its own stack, so a context entered on one thread is not
    // current on another.
    thread_local std::vector<CefRefPtr<EngineContext>> stack;
    return stack;
}

EngineContext* Current() {
    auto& stack = ContextStack();
    // An empty stack means no current context, and every creation function below then returns
    // null.
    return stack.empty() ? nullptr : stack.back().get();
}

}  // namespace

void PushCurrentContext(CefRefPtr<EngineContext> context) { ContextStack().push_back(context); }

void PopCurrentContext() {
    auto& stack = ContextStack();
    // Popping an empty stack does nothing.
    if (!stack.empty()) stack.pop_back();
}

// Pushes for the scope object's lifetime; scopes and Enter/Exit pairs share one stack, so they
// must nest.
CurrentContextScope::CurrentContextScope(CefRefPtr<EngineContext> context) { PushCurrentContext(context); }
CurrentContextScope::~CurrentContextScope() { PopCurrentContext(); }

// An invalid context is neither counted nor pushed.
bool EngineContext::Enter() {
    if (!IsValid()) return false;
    ++m_nEntered;
    PushCurrentContext(this);
    return true;
}

bool EngineContext::Exit() {
    // m_nEntered rejects an Exit with no matching Enter on this context; otherwise the innermost
    // stack entry is popped, whichever context it holds.
    if (m_nEntered == 0) return false;
    --m_nEntered;
    PopCurrentContext();
    return true;
}

}  // namespace webfw

using webfw::Current;

CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() { return Current(); }
CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() { return Current(); }
bool CefV8Context::InContext() { return Current() != nullptr; }

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() { return Current() ? Current()->MakeUndefined() : nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateNull() { return Current() ? Current()->MakeNull() : nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
    return Current() ? Current()->MakeBool(value) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32_t value) {
    return Current() ? Current()->MakeNumber(value) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32_t value) {
    return Current() ? Current()->MakeNumber(value) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
    return Current() ? Current()->MakeNumber(value) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
    return Current() ? Current()->MakeString(value) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateObject() { return Current() ? Current()->MakeObject() : nullptr; }
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
    // A negative length gives null as well.
    return Current() && length >= 0 ? Current()->MakeArray(length) : nullptr;
}
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name, CefRefPtr<CefV8Handler> handler) {
    // A null handler gives null as well, without calling into the context.
    return Current() && handler ? Current()->MakeFunction(name, handler) : nullptr;
}
