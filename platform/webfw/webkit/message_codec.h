#pragma once
// How process messages travel as WebKitUserMessage parameters, written once for both processes.
// The argument list is one serialized byte string ("ay"), so that its cost is linear in its size
// whichever process built the variant:
//   value:      a tag byte, then: null -; bool 1 byte; int 4 bytes; double 8 bytes (host order,
//               both ends are the same machine); string (UTF-8) and binary: u32 length, bytes;
//               list: u32 count, values; dictionary: u32 count, (string key, value) pairs.
//   argument list: the encoding of a list.
//   UI -> renderer: the message's name, parameters = the argument list.
//   renderer -> UI: the message's name, parameters = one byte string: u64 frame id, main frame
//                   (1 byte), wants a reply (1 byte), frame address (u32 length, bytes), then
//                   the argument list.
//   reply:          the answer's name, parameters = the argument list.
//   batch:          several messages of one side in one user message, parameters = "(tay)": the
//                   web process's token, then records of u32 name length, name, u32 body
//                   length, body (renderer -> UI: an envelope as above; UI -> renderer: an
//                   argument list). A byte string alone is never a batch.
// Reading checks every length against the bytes left and stops at the first fault (what was read
// stays, the rest is null). A renderer's argument list may be left encoded until it is wanted, so
// that a text longer than its reader takes is measured from its byte count and never converted. Lists nest at most kMaxDepth levels below the argument list; deeper
// values are written as null.
#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/webfw/backend.h"
#include "platform/webfw/impl/message_transport.h"

namespace webfw {
namespace codec {

constexpr int kMaxDepth = 64;
// The name of a user message that carries a batch.
constexpr char kBatchName[] = "webfw-batch";

// Floating references (consumed by the GVariant constructors they are passed to).
GVariant* EncodeList(const CefListValue& list);
GVariant* EncodeEnvelope(const FrameInfo& frame, bool wantsReply, const CefListValue& list);

CefRefPtr<CefListValue> DecodeList(GVariant* variant);
// Reads the frame, the flags and, into `list`, the argument list.
bool DecodeEnvelope(GVariant* variant, FrameInfo& frame, bool& wantsReply, CefListValue& list);
// Reads the frame and the flags; the argument list is left encoded, read when it is wanted
// (none when the header is malformed).
std::unique_ptr<EncodedArguments> DecodeEnvelopeHeader(GVariant* variant, FrameInfo& frame, bool& wantsReply);

// A process message named `name` whose arguments are read from the encoded list.
CefRefPtr<CefProcessMessage> DecodeMessage(const char* name, GVariant* list);

// The encodings above as bytes, and the byte-string variant that takes such bytes over.
std::string EncodeListBytes(const CefListValue& list);
std::string EncodeEnvelopeBytes(const FrameInfo& frame, bool wantsReply, const CefListValue& list);
GVariant* BytesVariant(std::string&& bytes);
bool DecodeEnvelope(const uint8_t* data, size_t size, FrameInfo& frame, bool& wantsReply, CefListValue& list);
CefRefPtr<CefProcessMessage> DecodeMessage(const std::string& name, const uint8_t* data, size_t size);

// Gathers the records of a batch.
class BatchWriter {
public:
    void Add(const std::string& name, const std::string& body);
    size_t Count() const { return m_nCount; }
    size_t Bytes() const { return m_records.size(); }
    // The batch's parameters (a floating reference); the writer starts anew.
    GVariant* Finish(uint64_t token);

private:
    std::string m_records;
    size_t m_nCount = 0;
};

bool IsBatch(GVariant* parameters);
// Sets token, then hands each record's name and body to visit, in order; false when a record is
// malformed (the ones before it were handed on, the rest are dropped).
bool ForEachRecord(GVariant* batch, uint64_t& token,
                   const std::function<void(const std::string& name, const uint8_t* body, size_t size)>& visit);

}  // namespace codec
}  // namespace webfw
