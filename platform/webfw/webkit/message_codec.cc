/*
 * Serializes value lists into a tagged byte format and back, and carries the bytes in GLib
 * byte-string variants across the process boundary. Writer emits a uint32 count then a tag byte
 * and payload per value, copying numbers in host byte order, so both ends must share it; an
 * envelope puts a frame header before the list. Reader walks the same layout with bounds checks,
 * stopping at the first fault but keeping what it decoded. Envelope arguments can stay encoded
 * behind a variant reference until read, and batches pack named records behind a uint64 token.
 */
#include "platform/webfw/webkit/message_codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace webfw {
namespace codec {
namespace {

// The numeric tag values are the wire format, so reordering or inserting entries makes the two
// ends disagree.
enum Tag : uint8_t { kNull, kBool, kInt, kDouble, kString, kBinary, kDictionary, kList };

// Room for a small message (a query or an answer) without growing the buffer.
constexpr size_t kInitialBytes = 128;

class Writer {
public:
    Writer() { m_out.reserve(kInitialBytes); }
    std::string& Bytes() { return m_out; }

    // Callers start at depth 0; a nested list arrives at depth + 1 and its elements are written at
    // that depth.
    void List(const CefListValue& list, int depth) {
        Count(list.GetSize());
        for (const ValueSlot& slot : list.Slots()) Value(slot, depth);
    }

    // Layout: 8-byte id, one byte each for isMain and wantsReply, then the URL as a uint32 length
    // and its bytes, read back in this order by Reader::Header.
    void Header(const FrameInfo& frame, bool wantsReply) {
        Fixed(static_cast<uint64_t>(frame.id));
        Put(frame.isMain ? 1 : 0);
        Put(wantsReply ? 1 : 0);
        Text(frame.url);
    }

private:
    void Put(uint8_t tag) { m_out.push_back(static_cast<char>(tag)); }
    template <class T>
    void Fixed(T value) {
        // Appends the value's in-memory bytes, so width and byte order are the host's.
        m_out.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void Count(size_t count) { Fixed(static_cast<uint32_t>(count)); }
    void Text(const std::string& text) {
        Count(text.size());
        m_out.append(text);
    }

    void Value(const ValueSlot& slot, int depth) {
        // Null, and any type without a case, ends at the kNull written at the bottom.
        switch (SlotType(slot)) {
            case VTYPE_BOOL:
                Put(kBool);
                m_out.push_back(std::get<bool>(slot) ? 1 : 0);
                return;
            case VTYPE_INT:
                Put(kInt);
                Fixed(static_cast<int32_t>(std::get<int>(slot)));
                return;
            case VTYPE_DOUBLE:
                Put(kDouble);
                Fixed(std::get<double>(slot));
                return;
            case VTYPE_STRING: {
                // The UTF-8 bytes go straight after their count, which is filled in afterwards.
                Put(kString);
                // For héllo, countAt marks 4 placeholder bytes, AppendAsUtf8 adds 6 bytes, and
                // size = 6 overwrites the placeholder, so no temporary UTF-8 string is built.
                const size_t countAt = m_out.size();
                Count(0);
                AppendAsUtf8(m_out, std::get<CefString>(slot).ToString16());
                const auto size = static_cast<uint32_t>(m_out.size() - countAt - sizeof(uint32_t));
                memcpy(&m_out[countAt], &size, sizeof size);
                return;
            }
            case VTYPE_BINARY: {
                const auto& bytes = std::get<CefRefPtr<CefBinaryValue>>(slot)->Bytes();
                Put(kBinary);
                Count(bytes.size());
                m_out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return;
            }
            case VTYPE_DICTIONARY:
                // Containers at kMaxDepth or deeper are written as null, so every depth written is
                // one that Reader accepts.
                if (depth >= kMaxDepth) break;
                Put(kDictionary);
                Count(std::get<CefRefPtr<CefDictionaryValue>>(slot)->Slots().size());
                for (const auto& [key, value] :
                     std::get<CefRefPtr<CefDictionaryValue>>(slot)->Slots()) {
                    Text(key.ToString());
                    Value(value, depth + 1);
                }
                return;
            case VTYPE_LIST:
                if (depth >= kMaxDepth) break;
                Put(kList);
                List(*std::get<CefRefPtr<CefListValue>>(slot), depth + 1);
                return;
            default:
                break;
        }
        Put(kNull);
    }

    std::string m_out;
};

class Reader {
public:
    // A null pointer gives zero bytes left, so every read fails instead of dereferencing it.
    Reader(const uint8_t* data, size_t size) : m_pData(data), m_nLeft(data ? size : 0) {}
    // Strings of the outermost list longer than maxTextUnits UTF-16 units are read as their
    // first headUnits units; their indexes go to cut.
    Reader(const uint8_t* data, size_t size, size_t maxTextUnits, size_t headUnits, std::vector<size_t>& cut)
        : Reader(data, size) {
        m_nMaxTextUnits = maxTextUnits;
        m_nHeadUnits = headUnits;
        m_pCut = &cut;
    }

    // Reads a list body (count, values) into `list`; false at the first fault.
    bool List(CefListValue& list, int depth) {
        uint32_t count = 0;
        // Every value takes at least its tag byte: a count beyond the bytes left is a fault.
        if (!Fixed(count) || count > m_nLeft) return false;
        // Sized first, so on a fault the entries not reached stay null and those already read are
        // kept.
        list.SetSize(count);
        for (uint32_t i = 0; i < count; ++i) {
            ValueSlot slot;
            // Reset per element so only a string cut in this element records its index.
            m_bCut = false;
            const bool ok = Value(slot, depth);
            // Stored even when Value failed, keeping whatever part was decoded.
            list.SetSlot(i, std::move(slot));
            // m_bCut only turns true in IsTooLong, which returns false under the default SIZE_MAX
            // limit, so m_pCut is used only when the cutting constructor set it.
            if (m_bCut) m_pCut->push_back(i);
            if (!ok) return false;
        }
        return true;
    }

    size_t Left() const { return m_nLeft; }

    bool Header(FrameInfo& frame, bool& wantsReply) {
        uint64_t id = 0;
        uint8_t isMain = 0;
        uint8_t reply = 0;
        // id, isMain and wantsReply are set only after every field was read.
        if (!Fixed(id) || !Fixed(isMain) || !Fixed(reply) || !Text(frame.url)) return false;
        frame.id = static_cast<int64>(id);
        frame.isMain = isMain != 0;
        wantsReply = reply != 0;
        return true;
    }

private:
    // No UTF-16 unit takes more than three bytes: a text of more than three bytes for each unit
    // allowed is too long without being counted, and one of no more bytes than units allowed fits.
    bool IsTooLong(std::string_view text) {
        // With a 100-unit limit: 90 bytes fit uncounted; 400 bytes give 400 / 3 = 133 > 100 and
        // are cut at once; 250 bytes give 83, so Utf16Length counts units, stopping once they pass
        // 100.
        if (text.size() <= m_nMaxTextUnits) return false;
        m_bCut = text.size() / 3 > m_nMaxTextUnits || Utf16Length(text, m_nMaxTextUnits) > m_nMaxTextUnits;
        return m_bCut;
    }
    // The first units of a text, converted from the bytes they can come from.
    std::u16string Head(std::string_view text) const {
        // With headUnits 4, at most 12 bytes are decoded and at most 4 units kept.
        std::u16string head = Utf8ToUtf16(text.substr(0, std::min(text.size(), 3 * m_nHeadUnits)));
        if (head.size() > m_nHeadUnits) head.resize(m_nHeadUnits);
        return head;
    }

    template <class T>
    bool Fixed(T& value) {
        // A short read consumes nothing and leaves value untouched.
        if (m_nLeft < sizeof value) return false;
        memcpy(&value, m_pData, sizeof value);
        Skip(sizeof value);
        return true;
    }
    bool Span(const uint8_t*& start, uint32_t& size) {
        if (!Fixed(size) || size > m_nLeft) return false;
        // start points into the input rather than a copy, valid only while those bytes live.
        start = m_pData;
        Skip(size);
        return true;
    }
    bool Text(std::string& text) {
        const uint8_t* start = nullptr;
        uint32_t size = 0;
        if (!Span(start, size)) return false;
        text.assign(reinterpret_cast<const char*>(start), size);
        return true;
    }
    void Skip(size_t count) {
        m_pData += count;
        m_nLeft -= count;
    }

    bool Value(ValueSlot& slot, int depth) {
        uint8_t tag = kNull;
        if (!Fixed(tag)) return false;
        switch (tag) {
            case kNull:
                return true;
            case kBool: {
                uint8_t value = 0;
                if (!Fixed(value)) return false;
                slot = value != 0;
                return true;
            }
            case kInt: {
                int32_t value = 0;
                if (!Fixed(value)) return false;
                slot = static_cast<int>(value);
                return true;
            }
            case kDouble: {
                double value = 0;
                if (!Fixed(value)) return false;
                slot = value;
                return true;
            }
            case kString: {
                const uint8_t* start = nullptr;
                uint32_t size = 0;
                if (!Span(start, size)) return false;
                const std::string_view text(reinterpret_cast<const char*>(start), size);
                // Only strings directly in the outermost list can be cut; nested ones are always
                // converted whole.
                slot = CefString(depth == 0 && IsTooLong(text) ? Head(text) : Utf8ToUtf16(text));
                return true;
            }
            case kBinary: {
                const uint8_t* start = nullptr;
                uint32_t size = 0;
                if (!Span(start, size)) return false;
                slot = CefBinaryValue::Create(start, size);
                return true;
            }
            case kDictionary: {
                uint32_t count = 0;
                // Nesting past kMaxDepth is a fault, and a count beyond the bytes left is rejected
                // before anything is read.
                if (depth >= kMaxDepth || !Fixed(count) || count > m_nLeft) return false;
                CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
                // Placed in slot first so a fault partway still leaves the entries read so far.
                slot = dictionary;
                for (uint32_t i = 0; i < count; ++i) {
                    std::string key;
                    ValueSlot value;
                    if (!Text(key)) return false;
                    const bool ok = Value(value, depth + 1);
                    // A repeated key overwrites the earlier value, so the last occurrence wins.
                    dictionary->SetSlot(CefString(key), std::move(value));
                    if (!ok) return false;
                }
                return true;
            }
            case kList: {
                if (depth >= kMaxDepth) return false;
                CefRefPtr<CefListValue> nested = CefListValue::Create();
                slot = nested;
                return List(*nested, depth + 1);
            }
            default:
                return false;
        }
    }

    const uint8_t* m_pData;
    size_t m_nLeft;
    size_t m_nMaxTextUnits = SIZE_MAX;
    size_t m_nHeadUnits = 0;
    std::vector<size_t>* m_pCut = nullptr;
    bool m_bCut = false;
};

// A reader over the bytes of a byte-string variant (none for another type).
Reader BytesOf(GVariant* variant) {
    // The empty reader's first read fails, so a wrong type decodes as nothing.
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) return Reader(nullptr, 0);
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(variant, &size, 1);
    return Reader(static_cast<const uint8_t*>(data), size);
}

void ReadListBytes(GVariant* variant, CefListValue& list) {
    // The result is ignored: a malformed body leaves list with what was decoded before the fault,
    // possibly nothing.
    if (variant) BytesOf(variant).List(list, 0);
}

void FreeString(gpointer text) {
    delete static_cast<std::string*>(text);
}

// The variant takes the bytes over without copying them; being serialized already, it crosses
// the process boundary without further work.
GVariant* ByteString(std::string&& written) {
    auto* bytes = new std::string(std::move(written));
    // FreeString deletes the heap string when the GBytes's last reference goes; the variant holds
    // its own reference, so dropping this one keeps the bytes alive as long as the variant.
    GBytes* wrapped = g_bytes_new_with_free_func(bytes->data(), bytes->size(), FreeString, bytes);
    GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, wrapped, TRUE);
    g_bytes_unref(wrapped);
    return variant;
}

}  // namespace

std::string EncodeListBytes(const CefListValue& list) {
    Writer writer;
    writer.List(list, 0);
    return std::move(writer.Bytes());
}

std::string EncodeEnvelopeBytes(const FrameInfo& frame, bool wantsReply, const CefListValue& list) {
    Writer writer;
    writer.Header(frame, wantsReply);
    writer.List(list, 0);
    return std::move(writer.Bytes());
}

GVariant* BytesVariant(std::string&& bytes) { return ByteString(std::move(bytes)); }

GVariant* EncodeList(const CefListValue& list) { return ByteString(EncodeListBytes(list)); }

GVariant* EncodeEnvelope(const FrameInfo& frame, bool wantsReply, const CefListValue& list) {
    return ByteString(EncodeEnvelopeBytes(frame, wantsReply, list));
}

CefRefPtr<CefListValue> DecodeList(GVariant* variant) {
    CefRefPtr<CefListValue> list = CefListValue::Create();
    ReadListBytes(variant, *list);
    return list;
}

bool DecodeEnvelope(const uint8_t* data, size_t size, FrameInfo& frame, bool& wantsReply, CefListValue& list) {
    Reader reader(data, size);
    if (!reader.Header(frame, wantsReply)) return false;
    // Only the header decides the result: a faulty list still returns true with the values decoded
    // up to the fault.
    reader.List(list, 0);
    return true;
}

namespace {

// An envelope's argument list, kept encoded with a reference to its variant until it is read.
class EnvelopeArguments : public EncodedArguments {
public:
    // The reference keeps the variant, and so the bytes m_pData points into, alive until
    // destruction.
    EnvelopeArguments(GVariant* variant, const uint8_t* data, size_t size)
        : m_pVariant(g_variant_ref(variant)), m_pData(data), m_nSize(size) {}
    ~EnvelopeArguments() override { g_variant_unref(m_pVariant); }
    EnvelopeArguments(const EnvelopeArguments&) = delete;
    EnvelopeArguments& operator=(const EnvelopeArguments&) = delete;

    void Read(CefListValue& list, size_t maxTextUnits, size_t headUnits, std::vector<size_t>& cut) override {
        // Each call decodes afresh from the start of the stored bytes.
        Reader(m_pData, m_nSize, maxTextUnits, headUnits, cut).List(list, 0);
    }

private:
    GVariant* m_pVariant;
    const uint8_t* m_pData;
    size_t m_nSize;
};

}  // namespace

std::unique_ptr<EncodedArguments> DecodeEnvelopeHeader(GVariant* variant, FrameInfo& frame, bool& wantsReply) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) return nullptr;
    gsize size = 0;
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(variant, &size, 1));
    Reader reader(data, size);
    if (!reader.Header(frame, wantsReply)) return nullptr;
    const size_t left = reader.Left();
    // The header took size - left bytes; with a 10-byte URL that is 8 + 1 + 1 + 4 + 10 = 24, so
    // the stored span starts at data + 24.
    return std::make_unique<EnvelopeArguments>(variant, data + (size - left), left);
}

bool DecodeEnvelope(GVariant* variant, FrameInfo& frame, bool& wantsReply, CefListValue& list) {
    if (!variant || !g_variant_is_of_type(variant, G_VARIANT_TYPE_BYTESTRING)) return false;
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(variant, &size, 1);
    return DecodeEnvelope(static_cast<const uint8_t*>(data), size, frame, wantsReply, list);
}

CefRefPtr<CefProcessMessage> DecodeMessage(const char* name, GVariant* list) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name ? name : "");
    ReadListBytes(list, *message->GetArgumentList());
    return message;
}

CefRefPtr<CefProcessMessage> DecodeMessage(const std::string& name, const uint8_t* data, size_t size) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    Reader(data, size).List(*message->GetArgumentList(), 0);
    return message;
}

void BatchWriter::Add(const std::string& name, const std::string& body) {
    for (const std::string* part : {&name, &body}) {
        // Name a with a 3-byte body adds 4 + 1 + 4 + 3 = 12 bytes.
        const auto size = static_cast<uint32_t>(part->size());
        m_records.append(reinterpret_cast<const char*>(&size), sizeof size);
        m_records.append(*part);
    }
    ++m_nCount;
}

GVariant* BatchWriter::Finish(uint64_t token) {
    GVariant* records = ByteString(std::move(m_records));
    // clear makes the moved-from buffer certainly empty for the next batch.
    m_records.clear();
    m_nCount = 0;
    // A (tay) tuple of token and records, the shape IsBatch checks for.
    return g_variant_new("(t@ay)", static_cast<guint64>(token), records);
}

bool IsBatch(GVariant* parameters) {
    return parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tay)"));
}

bool ForEachRecord(GVariant* batch, uint64_t& token,
                   const std::function<void(const std::string& name, const uint8_t* body, size_t size)>& visit) {
    if (!IsBatch(batch)) return false;
    guint64 sender = 0;
    g_variant_get_child(batch, 0, "t", &sender);
    token = sender;
    GVariant* records = g_variant_get_child_value(batch, 1);
    gsize left = 0;
    const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(records, &left, 1));
    bool ok = true;
    std::string name;
    // An empty record array visits nothing and returns true.
    while (left > 0) {
        const uint8_t* parts[2] = {};
        uint32_t sizes[2] = {};
        for (int i = 0; i < 2 && ok; ++i) {
            ok = left >= sizeof sizes[i];
            if (!ok) break;
            memcpy(&sizes[i], data, sizeof sizes[i]);
            data += sizeof sizes[i];
            left -= sizeof sizes[i];
            // A length beyond the bytes left ends the walk with false; records already visited
            // stay visited.
            ok = sizes[i] <= left;
            parts[i] = data;
            if (ok) data += sizes[i], left -= sizes[i];
        }
        if (!ok) break;
        name.assign(reinterpret_cast<const char*>(parts[0]), sizes[0]);
        // name's buffer is reused across records and body points into the batch's bytes, so visit
        // must copy what it keeps.
        visit(name, parts[1], sizes[1]);
    }
    g_variant_unref(records);
    return ok;
}

}  // namespace codec
}  // namespace webfw
