#pragma once
// webfw (this program's layer over WebKitGTK): list, dictionary and binary values, the argument
// containers of process messages. Not thread-safe: a value belongs to one thread at a time (a
// message is copied when it is handed to another thread).
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/webfw/cef_base.h"
#include "platform/webfw/cef_string.h"
#include "platform/webfw/cef_types.h"

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

namespace webfw {
// One stored value; the alternatives follow cef_value_type_t from VTYPE_NULL on.
using ValueSlot = std::variant<std::monostate, bool, int, double, CefString, CefRefPtr<CefBinaryValue>,
                               CefRefPtr<CefDictionaryValue>, CefRefPtr<CefListValue>>;
cef_value_type_t SlotType(const ValueSlot& slot);
ValueSlot CopySlot(const ValueSlot& slot);
}  // namespace webfw

class CefBinaryValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size);
    size_t GetSize() const { return m_data.size(); }
    // Copies up to bufferSize bytes from dataOffset on; returns the count copied.
    size_t GetData(void* buffer, size_t bufferSize, size_t dataOffset) const;
    CefRefPtr<CefBinaryValue> Copy() const { return Create(m_data.data(), m_data.size()); }
    const std::vector<unsigned char>& Bytes() const { return m_data; }

private:
    std::vector<unsigned char> m_data;
    IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

class CefDictionaryValue : public CefBaseRefCounted {
public:
    using KeyList = std::vector<CefString>;
    static CefRefPtr<CefDictionaryValue> Create();

    size_t GetSize() const { return m_values.size(); }
    bool HasKey(const CefString& key) const { return m_values.count(key) != 0; }
    bool GetKeys(KeyList& keys) const;
    bool Remove(const CefString& key) { return m_values.erase(key) != 0; }
    void Clear() { m_values.clear(); }
    CefRefPtr<CefDictionaryValue> Copy() const;

    cef_value_type_t GetType(const CefString& key) const;
    bool GetBool(const CefString& key) const;
    int GetInt(const CefString& key) const;
    double GetDouble(const CefString& key) const;
    CefString GetString(const CefString& key) const;
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
    CefRefPtr<CefListValue> GetList(const CefString& key) const;

    bool SetNull(const CefString& key) { return SetSlot(key, std::monostate()); }
    bool SetBool(const CefString& key, bool value) { return SetSlot(key, value); }
    bool SetInt(const CefString& key, int value) { return SetSlot(key, value); }
    bool SetDouble(const CefString& key, double value) { return SetSlot(key, value); }
    bool SetString(const CefString& key, const CefString& value) { return SetSlot(key, value); }
    bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
    bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
    bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

    // The stored values, for the layer's own copying and encoding.
    const std::map<CefString, webfw::ValueSlot>& Slots() const { return m_values; }
    bool SetSlot(const CefString& key, webfw::ValueSlot slot);

private:
    const webfw::ValueSlot* Find(const CefString& key) const;

    std::map<CefString, webfw::ValueSlot> m_values;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue : public CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() const { return true; }
    // Grows with null values or shrinks to the size.
    bool SetSize(size_t size);
    size_t GetSize() const { return m_values.size(); }
    bool Clear();
    bool Remove(size_t index);
    CefRefPtr<CefListValue> Copy() const;

    // Out of range reads give VTYPE_INVALID and empty values.
    cef_value_type_t GetType(size_t index) const;
    bool GetBool(size_t index) const;
    int GetInt(size_t index) const;
    double GetDouble(size_t index) const;
    CefString GetString(size_t index) const;
    CefRefPtr<CefBinaryValue> GetBinary(size_t index) const;
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
    CefRefPtr<CefListValue> GetList(size_t index) const;

    // Writing past the end grows the list.
    bool SetNull(size_t index) { return SetSlot(index, std::monostate()); }
    bool SetBool(size_t index, bool value) { return SetSlot(index, value); }
    bool SetInt(size_t index, int value) { return SetSlot(index, value); }
    bool SetDouble(size_t index, double value) { return SetSlot(index, value); }
    bool SetString(size_t index, const CefString& value) { return SetSlot(index, value); }
    bool SetBinary(size_t index, CefRefPtr<CefBinaryValue> value);
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);
    bool SetList(size_t index, CefRefPtr<CefListValue> value);

    // The stored values, for the layer's own copying and encoding.
    const std::vector<webfw::ValueSlot>& Slots() const { return m_values; }
    bool SetSlot(size_t index, webfw::ValueSlot slot);
    // Moves the value out, leaving null in its place (null when out of range).
    webfw::ValueSlot TakeSlot(size_t index);

private:
    const webfw::ValueSlot* Find(size_t index) const;

    std::vector<webfw::ValueSlot> m_values;
    IMPLEMENT_REFCOUNTING(CefListValue);
};
