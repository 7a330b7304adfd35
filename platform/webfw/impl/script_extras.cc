// The script API's dates, accessor objects and evaluation, and the framework clock. Values are
// made by the current context's engine; an engine that lacks one of these answers none.
#include <sys/time.h>

#include <ctime>

#include "platform/webfw/backend.h"

namespace {

// Static cast of the current context to the framework's engine context; with no current context
// the result is null.
webfw::EngineContext* CurrentEngine() {
    CefRefPtr<CefV8Context> context = CefV8Context::GetCurrentContext();
    return static_cast<webfw::EngineContext*>(context.get());
}

}  // namespace

namespace webfw {

// Defaults for an engine lacking these features: each makes nothing or reports failure, so the
// script calls below return null or false.
CefRefPtr<CefV8Value> EngineContext::MakeDate(double) { return nullptr; }
CefRefPtr<CefV8Value> EngineContext::MakeAccessorObject(CefRefPtr<CefV8Accessor>) { return nullptr; }
bool EngineContext::DeclareAccessor(CefRefPtr<CefV8Value>, const std::string&, int) { return false; }
bool EngineContext::Evaluate(const std::string&, CefRefPtr<CefV8Value>&, CefRefPtr<CefV8Exception>&) {
    return false;
}

}  // namespace webfw

double CefTime::GetMilliseconds() const {
    struct tm fields = {};
    // Converted to struct tm's bases: years since 1900 and months from 0.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day_of_month;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // timegm reads the fields as UTC, so no local zone enters; e.g. 1970-01-01 00:00:01 with 500
    // ms gives 1500.
    return static_cast<double>(timegm(&fields)) * 1000.0 + millisecond;
}

void cef_time_now(CefTime* time) {
    if (!time) return;
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct tm fields;
    // Broken down in UTC, matching the UTC reading in GetMilliseconds.
    gmtime_r(&now.tv_sec, &fields);
    time->year = fields.tm_year + 1900;
    time->month = fields.tm_mon + 1;
    time->day_of_week = fields.tm_wday;
    time->day_of_month = fields.tm_mday;
    time->hour = fields.tm_hour;
    time->minute = fields.tm_min;
    time->second = fields.tm_sec;
    // Microseconds truncated to whole milliseconds, e.g. 999999 gives 999.
    time->millisecond = static_cast<int>(now.tv_usec / 1000);
}

// The delta is cef2 minus cef1 in milliseconds, negative when cef2 is earlier; any null pointer
// gives false.
bool cef_time_delta(const CefTime* cef1, const CefTime* cef2, long long* delta) {
    if (!cef1 || !cef2 || !delta) return false;
    *delta = static_cast<long long>(cef2->GetMilliseconds() - cef1->GetMilliseconds());
    return true;
}

CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime& date) {
    webfw::EngineContext* engine = CurrentEngine();
    return engine ? engine->MakeDate(date.GetMilliseconds()) : nullptr;
}

CefRefPtr<CefV8Value> CefV8Value::CreateObject(CefRefPtr<CefV8Accessor> accessor) {
    webfw::EngineContext* engine = CurrentEngine();
    if (!engine) return nullptr;
    // Without an accessor a plain object is made instead.
    return accessor ? engine->MakeAccessorObject(accessor) : engine->MakeObject();
}

bool CefV8Value::SetValue(const CefString& key, cef_v8_accesscontrol_t, int attribute) {
    webfw::EngineContext* engine = CurrentEngine();
    // Only the key and attribute reach the engine; the access-control argument is unused.
    return engine && engine->DeclareAccessor(this, key.ToString(), attribute);
}

bool CefV8Context::Eval(const CefString& code, CefRefPtr<CefV8Value>& retval, CefRefPtr<CefV8Exception>& exception) {
    auto* engine = static_cast<webfw::EngineContext*>(this);
    // Checked before the scope so an invalid context is never made current.
    if (!IsValid()) return false;
    // Makes this context current for the evaluation, so values made during it come from this
    // engine.
    webfw::CurrentContextScope scope(engine);
    return engine->Evaluate(code.ToString(), retval, exception);
}
