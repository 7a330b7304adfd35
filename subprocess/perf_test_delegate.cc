/*
 * Provides micro-benchmarks of the script-value API in the renderer. Each table entry names a
 * function that prepares its inputs and then uses Time to time a fixed number of calls of one
 * operation. When told of a new script context, PerfTestDelegate installs three read-only global
 * functions, all served by one PerfTestHandler. GetPerfTests lists each entry's name and iteration
 * count, RunPerfTest runs one entry by name and returns its elapsed time as an integer, and
 * PerfTestReturnValue returns a value of a chosen kind. PerfTestTable exposes the same table to
 * other code.
 */
#include "subprocess/perf_test_delegate.h"

#include <string>

#include "platform/webfw/cef_v8.h"

namespace {

constexpr int kIterations = 100000;

// Times the loop; what it needs is made before the first clock reading by the caller.
template <class Body>
int64_t Time(int iterations, Body body) {
    CefTime start, end;
    cef_time_now(&start);
    for (int i = 0; i < iterations; ++i) body();
    cef_time_now(&end);
    // The result is the difference of the two clock readings as cef_time_delta computes it. The
    // loop and the lambda call are inside the timed span along with the operation.
    long long delta = 0;
    cef_time_delta(&start, &end, &delta);
    return delta;
}

// Execute returns the flag given at construction and never sets retval or the exception.
class ResultHandler : public CefV8Handler {
public:
    explicit ResultHandler(bool result) : m_bResult(result) {}
    bool Execute(const CefString&, CefRefPtr<CefV8Value>, const CefV8ValueList&, CefRefPtr<CefV8Value>&,
                 CefString&) override {
        return m_bResult;
    }

private:
    bool m_bResult;
    IMPLEMENT_REFCOUNTING(ResultHandler);
};

// Get and Set answer true and do nothing else.
class NoopAccessor : public CefV8Accessor {
public:
    bool Get(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>&, CefString&) override { return true; }
    bool Set(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>, CefString&) override { return true; }

private:
    IMPLEMENT_REFCOUNTING(NoopAccessor);
};

// Set keeps the value; Get answers true without a value.
class KeepingAccessor : public CefV8Accessor {
public:
    bool Get(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>&, CefString&) override { return true; }
    bool Set(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value> value, CefString&) override {
        m_value = value;
        return true;
    }

private:
    // Holds a reference to the value set last; nothing reads it.
    CefRefPtr<CefV8Value> m_value;
    IMPLEMENT_REFCOUNTING(KeepingAccessor);
};

// Holds a value and answers it from Get.
class HoldingAccessor : public CefV8Accessor {
public:
    explicit HoldingAccessor(CefRefPtr<CefV8Value> value) : m_value(value) {}
    bool Get(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>& retval, CefString&) override {
        retval = m_value;
        return true;
    }
    bool Set(const CefString&, CefRefPtr<CefV8Value>, CefRefPtr<CefV8Value>, CefString&) override { return true; }

private:
    CefRefPtr<CefV8Value> m_value;
    IMPLEMENT_REFCOUNTING(HoldingAccessor);
};

// Each timing function below builds or fetches its inputs before calling Time, so mainly the
// lambda's operation is measured. Any value created in the loop is dropped on each iteration.
int64_t NullCreate(int n) {
    return Time(n, [] { CefV8Value::CreateNull(); });
}
int64_t BoolCreate(int n) {
    return Time(n, [] { CefV8Value::CreateBool(true); });
}
int64_t IntCreate(int n) {
    return Time(n, [] { CefV8Value::CreateInt(-5); });
}
int64_t UIntCreate(int n) {
    return Time(n, [] { CefV8Value::CreateUInt(10); });
}
int64_t DoubleCreate(int n) {
    return Time(n, [] { CefV8Value::CreateDouble(12.432); });
}
int64_t DateCreate(int n) {
    // The date is built once outside the loop, with only year, month and day filled in.
    CefTime date;
    date.year = 2012;
    date.month = 1;
    date.day_of_month = 1;
    return Time(n, [&date] { CefV8Value::CreateDate(date); });
}
int64_t StringCreate(int n) {
    CefString text("test string");
    return Time(n, [&text] { CefV8Value::CreateString(text); });
}
int64_t ArrayCreate(int n) {
    return Time(n, [] { CefV8Value::CreateArray(1); });
}

// Returns a one-element array holding the value, or null when the array cannot be made.
CefRefPtr<CefV8Value> ArrayHolding(CefRefPtr<CefV8Value> value) {
    CefRefPtr<CefV8Value> array = CefV8Value::CreateArray(1);
    if (array) array->SetValue(0, value);
    return array;
}

int64_t ArraySetValue(int n) {
    CefRefPtr<CefV8Value> value = CefV8Value::CreateBool(true);
    CefRefPtr<CefV8Value> array = ArrayHolding(value);
    // Without an array the test reports 0 instead of a time. Every test whose setup can fail does
    // the same.
    if (!array) return 0;
    // Stores the same value at the same index each time, so the timed work is the store itself.
    return Time(n, [&] { array->SetValue(0, value); });
}
int64_t ArrayGetValue(int n) {
    CefRefPtr<CefV8Value> array = ArrayHolding(CefV8Value::CreateBool(true));
    if (!array) return 0;
    return Time(n, [&] { array->GetValue(0); });
}
int64_t FunctionCreate(int n) {
    CefString name("name");
    // The handler would answer false, but it is never called here: only creation is timed.
    CefRefPtr<CefV8Handler> handler = new ResultHandler(false);
    return Time(n, [&] { CefV8Value::CreateFunction(name, handler); });
}
// Calls a function "name" whose handler answers true, with the global object as receiver and no
// arguments, in the current context (or naming that context).
int64_t TimeFunctionCalls(int n, bool withContext) {
    CefRefPtr<CefV8Value> function = CefV8Value::CreateFunction("name", new ResultHandler(true));
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    // Reports 0 when the function cannot be made or no context is current.
    if (!function || !context) return 0;
    CefRefPtr<CefV8Value> global = context->GetGlobal();
    CefV8ValueList arguments;
    // Both variants use the same receiver and the same empty argument list, so they differ only in
    // the call used.
    if (withContext) return Time(n, [&] { function->ExecuteFunctionWithContext(context, global, arguments); });
    return Time(n, [&] { function->ExecuteFunction(global, arguments); });
}
int64_t FunctionExecute(int n) { return TimeFunctionCalls(n, false); }
int64_t FunctionExecuteWithContext(int n) { return TimeFunctionCalls(n, true); }
int64_t ObjectCreate(int n) {
    return Time(n, [] { CefV8Value::CreateObject(); });
}
int64_t ObjectCreateWithAccessor(int n) {
    CefRefPtr<CefV8Accessor> accessor = new NoopAccessor();
    return Time(n, [&] { CefV8Value::CreateObject(accessor); });
}
int64_t ObjectSetValue(int n) {
    CefString key("name");
    CefRefPtr<CefV8Value> value = CefV8Value::CreateBool(true);
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
    if (!object) return 0;
    // The property is set once before timing, so each timed call overwrites an existing property
    // instead of adding one.
    object->SetValue(key, value, V8_PROPERTY_ATTRIBUTE_NONE);
    return Time(n, [&] { object->SetValue(key, value, V8_PROPERTY_ATTRIBUTE_NONE); });
}
int64_t ObjectGetValue(int n) {
    CefString key("name");
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject();
    if (!object) return 0;
    object->SetValue(key, CefV8Value::CreateBool(true), V8_PROPERTY_ATTRIBUTE_NONE);
    return Time(n, [&] { object->GetValue(key); });
}

// An object with the accessor, the key declared on it and set once to true.
CefRefPtr<CefV8Value> AccessorObject(CefRefPtr<CefV8Accessor> accessor, const CefString& key) {
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(accessor);
    if (!object) return nullptr;
    // The first SetValue declares the key as an accessor property on the object; the second then
    // goes through the accessor's Set.
    object->SetValue(key, V8_ACCESS_CONTROL_DEFAULT, V8_PROPERTY_ATTRIBUTE_NONE);
    object->SetValue(key, CefV8Value::CreateBool(true), V8_PROPERTY_ATTRIBUTE_NONE);
    return object;
}

int64_t ObjectSetValueWithAccessor(int n) {
    CefString key("name");
    CefRefPtr<CefV8Value> value = CefV8Value::CreateBool(true);
    CefRefPtr<CefV8Value> object = AccessorObject(new KeepingAccessor(), key);
    if (!object) return 0;
    // Each timed store passes through KeepingAccessor::Set, which keeps the value.
    return Time(n, [&] { object->SetValue(key, value, V8_PROPERTY_ATTRIBUTE_NONE); });
}
int64_t ObjectGetValueWithAccessor(int n) {
    CefString key("name");
    CefRefPtr<CefV8Value> object = AccessorObject(new HoldingAccessor(CefV8Value::CreateBool(true)), key);
    if (!object) return 0;
    // Each timed read passes through HoldingAccessor::Get, which answers the held true value.
    return Time(n, [&] { object->GetValue(key); });
}
int64_t ContextEnterExit(int n) {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context) return 0;
    return Time(n, [&] {
        // Enter and Exit are paired within each iteration, so the context is left as it was found.
        context->Enter();
        context->Exit();
    });
}
int64_t ContextEval(int n) {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    if (!context) return 0;
    CefString script("var i = 0;");
    return Time(n, [&] {
        CefRefPtr<CefV8Value> result;
        CefRefPtr<CefV8Exception> exception;
        // The result and exception are fresh on each iteration, and the same script is evaluated
        // every time.
        context->Eval(script, result, exception);
    });
}

// These names are what GetPerfTests lists and what RunPerfTest matches exactly. Every entry runs
// kIterations, 100000 times.
const PerfTestEntry kPerfTests[] = {
    {"V8NullCreate", NullCreate, kIterations},
    {"V8BoolCreate", BoolCreate, kIterations},
    {"V8IntCreate", IntCreate, kIterations},
    {"V8UIntCreate", UIntCreate, kIterations},
    {"V8DoubleCreate", DoubleCreate, kIterations},
    {"V8DateCreate", DateCreate, kIterations},
    {"V8StringCreate", StringCreate, kIterations},
    {"V8ArrayCreate", ArrayCreate, kIterations},
    {"V8ArraySetValue", ArraySetValue, kIterations},
    {"V8ArrayGetValue", ArrayGetValue, kIterations},
    {"V8FunctionCreate", FunctionCreate, kIterations},
    {"V8FunctionExecute", FunctionExecute, kIterations},
    {"V8FunctionExecuteWithContext", FunctionExecuteWithContext, kIterations},
    {"V8ObjectCreate", ObjectCreate, kIterations},
    {"V8ObjectCreateWithAccessor", ObjectCreateWithAccessor, kIterations},
    {"V8ObjectSetValue", ObjectSetValue, kIterations},
    {"V8ObjectGetValue", ObjectGetValue, kIterations},
    {"V8ObjectSetValueWithAccessor", ObjectSetValueWithAccessor, kIterations},
    {"V8ObjectGetValueWithAccessor", ObjectGetValueWithAccessor, kIterations},
    {"V8ContextEnterExit", ContextEnterExit, kIterations},
    {"V8ContextEval", ContextEval, kIterations},
};

constexpr char kRunPerfTest[] = "RunPerfTest";
constexpr char kGetPerfTests[] = "GetPerfTests";
constexpr char kPerfTestReturnValue[] = "PerfTestReturnValue";

// The argument values of PerfTestReturnValue in order: 0 is undefined, 1 null, and so on up to 10
// for the not-implemented case.
enum ReturnKind { kUndefined, kNull, kBool, kInt, kUInt, kDouble, kDate, kString, kObject, kArray, kNotImplemented };

// Any other number, negatives included, sets "Not supported" and returns null, so the call throws
// in the page.
CefRefPtr<CefV8Value> ReturnValueOf(int kind, CefString& exception) {
    switch (kind) {
        case kUndefined: return CefV8Value::CreateUndefined();
        case kNull: return CefV8Value::CreateNull();
        case kBool: return CefV8Value::CreateBool(true);
        case kInt: return CefV8Value::CreateInt(1);
        case kUInt: return CefV8Value::CreateUInt(1);
        case kDouble: return CefV8Value::CreateDouble(1.234);
        case kDate: {
            CefTime now;
            cef_time_now(&now);
            return CefV8Value::CreateDate(now);
        }
        case kString: return CefV8Value::CreateString("Hello, world!");
        case kObject: return CefV8Value::CreateObject();
        case kArray: return CefV8Value::CreateArray(8);
        case kNotImplemented: exception = "Not implemented"; return nullptr;
        default: exception = "Not supported"; return nullptr;
    }
}

class PerfTestHandler : public CefV8Handler {
public:
    bool Execute(const CefString& name, CefRefPtr<CefV8Value>, const CefV8ValueList& arguments,
                 CefRefPtr<CefV8Value>& retval, CefString& exception) override {
        if (name == kRunPerfTest) {
            if (arguments.size() != 1 || !arguments[0] || !arguments[0]->IsString()) {
                exception = "Invalid function parameters";
                return true;
            }
            const std::string test = arguments[0]->GetStringValue().ToString();
            for (const PerfTestEntry& entry : kPerfTests) {
                if (test == entry.name) {
                    // The lookup is a linear scan by exact name. The elapsed time is cast to a
                    // 32-bit integer for the page.
                    retval = CefV8Value::CreateInt(static_cast<int32_t>(entry.run(entry.iterations)));
                    return true;
                }
            }
            // This falls through to the final return true, so the exception is thrown in the page.
            exception = "Unknown test: " + test;
        } else if (name == kGetPerfTests) {
            // Builds one [name, iterations] pair per entry in table order, the first being
            // ["V8NullCreate", 100000].
            const int count = static_cast<int>(sizeof kPerfTests / sizeof kPerfTests[0]);
            retval = CefV8Value::CreateArray(count);
            // The loop does not run if the outer array could not be made.
            for (int i = 0; i < count && retval; ++i) {
                CefRefPtr<CefV8Value> pair = CefV8Value::CreateArray(2);
                pair->SetValue(0, CefV8Value::CreateString(kPerfTests[i].name));
                pair->SetValue(1, CefV8Value::CreateUInt(static_cast<uint32_t>(kPerfTests[i].iterations)));
                retval->SetValue(i, pair);
            }
        } else if (name == kPerfTestReturnValue) {
            // With no argument the answer is 1, and with one integer it is the value of that kind.
            // Any other arguments leave both retval and exception unset.
            if (arguments.empty()) {
                retval = CefV8Value::CreateInt(1);
            } else if (arguments.size() == 1 && arguments[0] && arguments[0]->IsInt()) {
                retval = ReturnValueOf(arguments[0]->GetIntValue(), exception);
            }
        }
        // Returns true for every name, so the engine treats each call as handled, even for a name
        // this handler does not serve.
        return true;
    }

private:
    IMPLEMENT_REFCOUNTING(PerfTestHandler);
};

}  // namespace

const PerfTestEntry* PerfTestTable(size_t& count) {
    // The count is the number of entries in the fixed table, 21 here.
    count = sizeof kPerfTests / sizeof kPerfTests[0];
    return kPerfTests;
}

void PerfTestDelegate::OnContextCreated(CefRefPtr<RendererApp>, CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                        CefRefPtr<CefV8Context> context) {
    // Nothing is installed when there is no context or no global object.
    CefRefPtr<CefV8Value> global = context ? context->GetGlobal() : nullptr;
    if (!global) return;
    // One handler serves all three functions, which Execute tells apart by the name it receives.
    CefRefPtr<CefV8Handler> handler = new PerfTestHandler();
    for (const char* name : {kGetPerfTests, kRunPerfTest, kPerfTestReturnValue}) {
        // The functions are read-only, so page script cannot replace them by assignment.
        global->SetValue(name, CefV8Value::CreateFunction(name, handler), V8_PROPERTY_ATTRIBUTE_READONLY);
    }
}
