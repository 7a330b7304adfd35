/*
 * Implements binary, dictionary and list values over a shared ValueSlot variant whose active
 * alternative is the value's type. Containers find slots through Find and read them through Read,
 * which returns a default instead of converting when the key, index or type does not match. Copy
 * on a dictionary or list rebuilds it, and CopySlot calls Copy on nested references rather than
 * sharing them.
 */
#include "platform/webfw/cef_values.h"

#include <utility>

#include <cstring>

namespace webfw {

// Relies on the variant's alternatives being declared in cef_value_type_t order from VTYPE_NULL
// on; alternative 0 maps to VTYPE_NULL, so a default-constructed slot reads as null.
cef_value_type_t SlotType(const ValueSlot& slot) {
    return static_cast<cef_value_type_t>(VTYPE_NULL + slot.index());
}

// Reference alternatives are cloned through Copy; the others are plain values copied with the
// slot.
ValueSlot CopySlot(const ValueSlot& slot) {
    if (auto* bin = std::get_if<CefRefPtr<CefBinaryValue>>(&slot)) return (*bin)->Copy();
    if (auto* dict = std::get_if<CefRefPtr<CefDictionaryValue>>(&slot)) return (*dict)->Copy();
    if (auto* list = std::get_if<CefRefPtr<CefListValue>>(&slot)) return (*list)->Copy();
    return slot;
}

namespace {

template <class T>
T Read(const ValueSlot* slot, T fallback = T()) {
    // No conversion happens: GetInt on a slot holding 2.5 returns 0.
    if (!slot) return fallback;
    if (auto* value = std::get_if<T>(slot)) return *value;
    return fallback;
}

}  // namespace
}  // namespace webfw

using webfw::Read;
using webfw::ValueSlot;

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size) {
    CefRefPtr<CefBinaryValue> value = new CefBinaryValue();
    // A null pointer or zero size gives an empty value rather than a failure.
    if (data && size) {
        auto* bytes = static_cast<const unsigned char*>(data);
        value->m_data.assign(bytes, bytes + size);
    }
    return value;
}

size_t CefBinaryValue::GetData(void* buffer, size_t bufferSize, size_t dataOffset) const {
    // A null buffer or an offset at or past the end copies nothing and returns 0.
    if (!buffer || dataOffset >= m_data.size()) return 0;
    // With 10 bytes, offset 4 and a 100-byte buffer, 6 bytes are copied and 6 returned.
    size_t count = std::min(bufferSize, m_data.size() - dataOffset);
    memcpy(buffer, m_data.data() + dataOffset, count);
    return count;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
    // Earlier contents of keys are dropped.
    keys.clear();
    for (const auto& entry : m_values) keys.push_back(entry.first);
    return true;
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy() const {
    CefRefPtr<CefDictionaryValue> copy = Create();
    // Nested dictionaries and lists in the copy are new objects, so later changes to one side do
    // not show in the other.
    for (const auto& [key, slot] : m_values) copy->m_values.emplace(key, webfw::CopySlot(slot));
    return copy;
}

const ValueSlot* CefDictionaryValue::Find(const CefString& key) const {
    auto it = m_values.find(key);
    return it == m_values.end() ? nullptr : &it->second;
}

bool CefDictionaryValue::SetSlot(const CefString& key, ValueSlot slot) {
    // Replaces any existing value for key.
    m_values[key] = std::move(slot);
    return true;
}

cef_value_type_t CefDictionaryValue::GetType(const CefString& key) const {
    const ValueSlot* slot = Find(key);
    return slot ? webfw::SlotType(*slot) : VTYPE_INVALID;
}
bool CefDictionaryValue::GetBool(const CefString& key) const { return Read<bool>(Find(key)); }
int CefDictionaryValue::GetInt(const CefString& key) const { return Read<int>(Find(key)); }
double CefDictionaryValue::GetDouble(const CefString& key) const { return Read<double>(Find(key)); }
CefString CefDictionaryValue::GetString(const CefString& key) const { return Read<CefString>(Find(key)); }
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const {
    return Read<CefRefPtr<CefBinaryValue>>(Find(key));
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const {
    return Read<CefRefPtr<CefDictionaryValue>>(Find(key));
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const {
    return Read<CefRefPtr<CefListValue>>(Find(key));
}
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
    // A null reference is routed to SetNull instead of stored; the other reference setters here
    // and on lists do the same.
    return value ? SetSlot(key, value) : SetNull(key);
}
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
    return value ? SetSlot(key, value) : SetNull(key);
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
    return value ? SetSlot(key, value) : SetNull(key);
}

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

bool CefListValue::SetSize(size_t size) {
    // New entries are default slots, which read as null.
    m_values.resize(size);
    return true;
}

bool CefListValue::Clear() {
    m_values.clear();
    return true;
}

bool CefListValue::Remove(size_t index) {
    // Out of range fails without change; otherwise later elements shift down by one.
    if (index >= m_values.size()) return false;
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
    CefRefPtr<CefListValue> copy = Create();
    copy->m_values.reserve(m_values.size());
    for (const auto& slot : m_values) copy->m_values.push_back(webfw::CopySlot(slot));
    return copy;
}

const ValueSlot* CefListValue::Find(size_t index) const {
    return index < m_values.size() ? &m_values[index] : nullptr;
}

bool CefListValue::SetSlot(size_t index, ValueSlot slot) {
    // Index 5 on a 2-element list resizes it to 6, leaving indexes 2 to 4 null.
    if (index >= m_values.size()) m_values.resize(index + 1);
    m_values[index] = std::move(slot);
    return true;
}

ValueSlot CefListValue::TakeSlot(size_t index) {
    if (index >= m_values.size()) return ValueSlot();
    // Leaves a null slot behind, so the list keeps its length.
    return std::exchange(m_values[index], ValueSlot());
}

cef_value_type_t CefListValue::GetType(size_t index) const {
    const ValueSlot* slot = Find(index);
    return slot ? webfw::SlotType(*slot) : VTYPE_INVALID;
}
bool CefListValue::GetBool(size_t index) const { return Read<bool>(Find(index)); }
int CefListValue::GetInt(size_t index) const { return Read<int>(Find(index)); }
double CefListValue::GetDouble(size_t index) const { return Read<double>(Find(index)); }
CefString CefListValue::GetString(size_t index) const { return Read<CefString>(Find(index)); }
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(size_t index) const {
    return Read<CefRefPtr<CefBinaryValue>>(Find(index));
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
    return Read<CefRefPtr<CefDictionaryValue>>(Find(index));
}
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
    return Read<CefRefPtr<CefListValue>>(Find(index));
}
bool CefListValue::SetBinary(size_t index, CefRefPtr<CefBinaryValue> value) {
    return value ? SetSlot(index, value) : SetNull(index);
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
    return value ? SetSlot(index, value) : SetNull(index);
}
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
    return value ? SetSlot(index, value) : SetNull(index);
}
