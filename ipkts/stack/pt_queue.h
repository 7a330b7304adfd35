#pragma once
// The stack's message queues: named FIFO files under "<base>/msg", a table of handles (one
// descriptor per queue and open mode) and the record framing of task messages in the FIFO.
// Every record enters its FIFO with one write of at most PIPE_BUF bytes, so several writers of a
// queue never interleave. A reader blocked on a queue is woken by a stop record when its handle
// is closed; closing waits until no call still uses the descriptor.
#include <cstddef>
#include <cstdint>
#include <string>

// The FIFO layer under the table (named after the POSIX message-queue calls it stands in for,
// which the process must keep for the C library).
int ptMqOpen(const char* path, int oflag);
int ptMqClose(int fd);
int ptMqUnlink(const char* path);
int ptMqSend(int fd, const uint8_t* msg, size_t length);
int ptMqReceive(int fd, uint8_t* buffer, size_t size);

// Queue handles: (index << 16) | mode.
inline constexpr int ptQueueHandle(int index, int mode) { return (index << 16) | mode; }

// The base folder of the queue files; empty selects the application data folder.
void ptQueueSetBaseDir(const std::string& baseDir);
std::string ptQueueBaseDir();
// The folder that holds the FIFO files ("<base>/msg"), created 0700 (and its missing parents).
bool ptQueueMakeFolder();

// Closes every open slot (the FIFO files go with the last slot of each queue).
void ptQueueCloseAll();

// The descriptor behind an open handle (-1 when not open), for waiting on it with poll. It stays
// valid until the handle is closed.
int ptQueueDescriptor(int handle);

// Whether a read slot of the queue is open.
bool ptQueueHasReader(int index);

// Writes one task message of `length` bytes through a write handle; -1 with errno EINVAL when
// the handle is not open for writing or the queue has no reader.
int ptQueueSend(int handle, const uint8_t* msg, size_t length);

// Posts `count` full-form messages without address block that differ only in their payload,
// all or none (one write of their records, which must fit PIPE_BUF bytes): the number posted,
// or -1 (errno EAGAIN when the queue has no room for all of them).
struct PtPayloadSpan {
    const uint8_t* data;
    uint16_t length;
};
int ptQueuePostAll(int handle, uint8_t source, uint8_t type, uint32_t code,
                   const PtPayloadSpan* payloads, size_t count);

// Posts the 20-byte short form (stop requests, timer expiries).
int ptQueuePostShort(int handle, uint8_t source, uint8_t type, uint32_t first, uint32_t second,
                     uint64_t third);

// The two values that mark a stop request (code 0).
inline constexpr uint32_t PT_STOP_VALUE2 = 0x8282DEAD;
inline constexpr uint64_t PT_STOP_VALUE3 = 0x5454DEAD;
bool ptIsStopRequest(const uint8_t* msg, int length, uint8_t source);
