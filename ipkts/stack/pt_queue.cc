/*
 * Implements message queues on FIFOs under the base folder's msg folder: each queue index has one
 * FIFO path and one descriptor slot per open mode. A handle decodes to index and mode. Each
 * message travels as a record of marker, host-order 16-bit length and body, written with one write
 * so that records of up to PIPE_BUF bytes land whole. A process-wide table under one mutex holds
 * the slots. Reads and writes count themselves busy under the lock and do the I/O outside it; a
 * close marks the slot closing and waits until busy reaches zero, and the last close removes the
 * FIFO.
 */
#include "ipkts/stack/pt_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/app_folder.h"
#include "core/constants.h"
#include "core/wire_constants.h"
#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_state.h"
#include "ipkts/stack/pt_taskmsg.h"

namespace {

// ptMqReceive rejects a head without these four bytes with EBADMSG, so a stream that lost its
// record boundaries shows up as an error rather than as garbage messages.
constexpr char kRecordMarker[4] = {'L', 'E', 'N', '\0'};
constexpr size_t kRecordHead = 6;  // marker and the host-order message length
constexpr char kMsgFolder[] = "/msg";

// Queue names under the base folder; the last index has none and cannot be opened.
constexpr const char* kQueueNames[PT_QUEUE_COUNT] = {
    "/msg/appmain", "/msg/appsub1", "/msg/appsub2", "/msg/appsub3",
    "/msg/prottx",  "/msg/protrx",  "/msg/prottmr", nullptr,
};

// fd is -1 when the mode is not open; busy and closing are changed only under the table lock.
struct PtQueueSlot {
    int fd = -1;
    int busy = 0;          // calls that are reading or writing through fd right now
    bool closing = false;  // a close waits for those calls to leave
};

// After the first open, a mode reuses this path rather than rebuilding it from a base folder that
// may have changed since.
struct PtQueue {
    PtQueueSlot slots[PT_QMODE_COUNT];
    std::string path;  // as opened first, so that the last close removes that file
    bool AnyOpen() const {
        for (const PtQueueSlot& slot : slots)
            if (slot.fd >= 0) return true;
        return false;
    }
};

// lock guards every slot and baseDir. idle is notified whenever a busy count drops, so a waiting
// close rechecks.
struct PtQueueTable {
    std::mutex lock;
    std::condition_variable idle;
    PtQueue queues[PT_QUEUE_COUNT];
    std::string baseDir;
};

PtQueueTable& ptQueueTable() {
    return ptProcessWide<PtQueueTable>();
}

bool ptIsReadMode(int mode) { return mode == PT_QMODE_READ || mode == PT_QMODE_READ_NB; }

// The index is in the bits above 16 and the mode in the low 16. Example: 0x00050001 gives index 5,
// mode 1. A negative handle, or an index or mode beyond the tables, is rejected.
bool ptDecodeHandle(int handle, int* index, int* mode) {
    if (handle < 0) return false;
    *index = handle >> 16;
    *mode = handle & 0xFFFF;
    return *index < PT_QUEUE_COUNT && *mode < PT_QMODE_COUNT;
}

// A reader slot that is closing no longer counts, so writers stop as soon as the reader's close
// begins.
bool ptHasOpenReader(const PtQueue& q) {
    for (int mode : {PT_QMODE_READ, PT_QMODE_READ_NB})
        if (q.slots[mode].fd >= 0 && !q.slots[mode].closing) return true;
    return false;
}

std::string ptAppDataFolder() { return AppDataFolderPath(); }

// Creates one folder 0700, or accepts an existing real folder of this user.
bool ptMakePrivateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at the path is refused, and so is a folder
    // owned by another user.
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Returns `size` on success, the count read so far when the writer side is gone (0 if it was gone
// at once), or -1. EAGAIN before any byte gives -1 with errno EAGAIN, which a non-blocking reader
// takes as an empty queue.
ssize_t ptReadFully(int fd, uint8_t* out, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = read(fd, out + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && done > 0) {
            continue;  // the rest of a record that is being written in one piece
        } else {
            return n == 0 ? static_cast<ssize_t>(done) : -1;
        }
    }
    return static_cast<ssize_t>(done);
}

void ptPauseMs(long ms) {
    // The whole value goes into the nanoseconds field, so ms must stay below 1000.
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

// With O_CREAT, any file at the path is removed first and a new FIFO with mode 0600 is made. The
// fstat check refuses anything that is not a FIFO.
int ptMqOpen(const char* path, int oflag) {
    std::printf("Debug %s %d\n", path, 101);
    if (oflag & O_CREAT) {
        unlink(path);
        if (mkfifo(path, 0600) != 0) {
            std::printf("Error %s %d [%s : %d]\n", "mq_open", 102, path, errno);
            return -1;
        }
    }
    const int access = oflag & O_ACCMODE;
    const bool nonBlocking = (oflag & O_NONBLOCK) != 0;
    // Writers open read-write and readers open non-blocking first, so that opening a FIFO never
    // waits for the other side.
    int flags = (access == O_RDONLY ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW;
    std::printf("(%d)[mq_open] : QNAME[%s], F(0x%X)\n", 103, path, static_cast<unsigned>(flags));
    const int fd = open(path, flags);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        if (fd >= 0) close(fd);
        std::printf("Error %s %d\n", "mq_open", 104);
        return -1;
    }
    // The O_NONBLOCK used for the open is cleared unless the caller asked for it, so blocking
    // reads still block.
    if (!nonBlocking) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::printf("Success %s %d -[%d]\n", "mq_open", 105, fd);
    return fd;
}

int ptMqClose(int fd) {
    if (close(fd) != 0) {
        std::printf("Error %s %d\n", "mq_close", 106);
        return -1;
    }
    return 0;
}

int ptMqUnlink(const char* path) {
    if (unlink(path) != 0) {
        std::printf("Error %s %d %s\n", "mq_unlink", 107, path);
        return -1;
    }
    return 0;
}

namespace {

// Puts the record of one message (head and body) at `out`; returns its length.
size_t ptMqRecord(uint8_t* out, const uint8_t* msg, size_t length) {
    std::memcpy(out, kRecordMarker, sizeof kRecordMarker);
    // The length is stored in host byte order, so writer and reader must share the host.
    const uint16_t len16 = static_cast<uint16_t>(length);
    std::memcpy(out + sizeof kRecordMarker, &len16, sizeof len16);
    std::memcpy(out + kRecordHead, msg, length);
    return kRecordHead + length;
}

// Writes whole records with one write: a FIFO takes up to PIPE_BUF bytes whole or not at all.
int ptMqWriteRecords(int fd, const uint8_t* records, size_t length) {
    ssize_t n;
    do {
        n = write(fd, records, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // A full queue is not an error for the caller that waits or drops on purpose.
        if (errno != EAGAIN) {
            char text[64];
            std::snprintf(text, sizeof text, "Failed to head write fifo (errno:%d)", errno);
            std::printf("1. Error %s %s\n", "mq_send", text);
        }
        return -1;
    }
    // A partial write gives -1 with errno EIO.
    if (static_cast<size_t>(n) != length) {
        char text[64];
        std::snprintf(text, sizeof text, "Failed to body write fifo (errno:%d)", errno);
        std::printf("2. Error %s %s\n", "mq_send", text);
        errno = EIO;
        return -1;
    }
    return static_cast<int>(length);
}

}  // namespace

// Returns the message length, not the record length. A message above PT_TASK_MSG_MAX fails with
// EMSGSIZE before anything is written.
int ptMqSend(int fd, const uint8_t* msg, size_t length) {
    if (length > PT_TASK_MSG_MAX) {
        errno = EMSGSIZE;
        return -1;
    }
    uint8_t record[kRecordHead + PT_TASK_MSG_MAX];
    const size_t recordLen = ptMqRecord(record, msg, length);
    return ptMqWriteRecords(fd, record, recordLen) < 0 ? -1 : static_cast<int>(length);
}

// Reads one record: the 6-byte head, then exactly its body. An empty non-blocking queue gives
// EAGAIN, a writer side closed before any byte gives EPIPE, and a head cut short gives EBADMSG.
int ptMqReceive(int fd, uint8_t* buffer, size_t size) {
    uint8_t head[kRecordHead];
    const ssize_t got = ptReadFully(fd, head, sizeof head);
    if (got != static_cast<ssize_t>(sizeof head)) {
        if (got < 0 && errno != EAGAIN) std::printf("1.Error %s [from %d] %d\n", "mq_receive", fd, errno);
        if (got >= 0) errno = got == 0 ? EPIPE : EBADMSG;
        return -1;
    }
    uint16_t length;
    std::memcpy(&length, head + sizeof kRecordMarker, sizeof length);
    if (std::memcmp(head, kRecordMarker, sizeof kRecordMarker) != 0 || length > PT_TASK_MSG_MAX) {
        errno = EBADMSG;
        return -1;
    }
    if (length > size) {
        // Too long for the caller: skip the body so that the next record is read whole.
        uint8_t discard[PT_TASK_MSG_MAX];
        ptReadFully(fd, discard, length);
        errno = EMSGSIZE;
        return -1;
    }
    if (ptReadFully(fd, buffer, length) != length) {
        std::printf("2. Error %s [from %d] %d\n", "mq_receive", fd, errno);
        return -1;
    }
    return length;
}

// An empty base folder means the application data folder; ptQueueBaseDir applies that rule.
void ptQueueSetBaseDir(const std::string& baseDir) {
    PtQueueTable& t = ptQueueTable();
    std::lock_guard<std::mutex> guard(t.lock);
    t.baseDir = baseDir;
}

std::string ptQueueBaseDir() {
    PtQueueTable& t = ptQueueTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.baseDir.empty() ? ptAppDataFolder() : t.baseDir;
}

// The base must be absolute. Each missing folder on the path is created, and then the msg folder,
// all with mode 0700. Example: /a/b checks /a and /a/b, then makes /a/b/msg. Folders that already
// exist are left as they are.
bool ptQueueMakeFolder() {
    const std::string base = ptQueueBaseDir();
    if (base.empty() || base[0] != '/') return false;
    std::string path;
    size_t pos = 1;
    while (pos != std::string::npos) {
        pos = base.find('/', pos + 1);
        path = base.substr(0, pos);
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        if (!ptMakePrivateFolder(path)) return false;
    }
    return ptMakePrivateFolder(base + kMsgFolder);
}

// A second open of a write mode returns the same handle and shares the descriptor, while a read
// mode admits one opener. The first open of a queue makes its FIFO afresh; later opens use the
// path saved then. The slot and path are set only after the open succeeds.
int ptKTSProtOpenQueue(int index, int mode, int flag) {
    if (index < 0 || index >= PT_QUEUE_COUNT || mode < 0 || mode >= PT_QMODE_COUNT ||
        kQueueNames[index] == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const std::string base = ptQueueBaseDir();
    PtQueueTable& t = ptQueueTable();
    std::lock_guard<std::mutex> guard(t.lock);
    PtQueue& q = t.queues[index];
    PtQueueSlot& slot = q.slots[mode];
    if (slot.fd >= 0) {
        if (ptIsReadMode(mode) || slot.closing) {  // one reader per mode
            errno = EINVAL;
            return -1;
        }
        return ptQueueHandle(index, mode);
    }
    const bool create = !q.AnyOpen();
    const std::string path = create ? base + kQueueNames[index] : q.path;
    // A reader asking for `flag` opens read-write, so its reads do not see end-of-file when all
    // writers close.
    int oflag = ptIsReadMode(mode) ? (flag ? O_RDWR : O_RDONLY) : O_WRONLY;
    if (mode == PT_QMODE_READ_NB) oflag |= O_NONBLOCK;
    // Writers never block in the descriptor; a blocking writer waits in ptQueueSend instead,
    // where a close or the loss of the reader can end the wait.
    if (!ptIsReadMode(mode)) oflag |= O_NONBLOCK;
    if (create) oflag |= O_CREAT;
    const int fd = ptMqOpen(path.c_str(), oflag);
    if (fd < 0) return -1;
    slot.fd = fd;
    q.path = path;
    return ptQueueHandle(index, mode);
}

// wait_for releases the lock while it waits, so busy calls can take the lock to lower busy. A stop
// record is sent on each 50 ms step while a reader is still inside.
int ptKTSProtCloseQueue(int handle) {
    int index, mode;
    if (!ptDecodeHandle(handle, &index, &mode)) {
        errno = EINVAL;
        return -1;
    }
    PtQueueTable& t = ptQueueTable();
    std::unique_lock<std::mutex> guard(t.lock);
    PtQueue& q = t.queues[index];
    PtQueueSlot& slot = q.slots[mode];
    if (slot.fd < 0 || slot.closing) {
        errno = EINVAL;
        return -1;
    }
    slot.closing = true;
    while (slot.busy > 0) {
        if (ptIsReadMode(mode)) {
            // Closing a descriptor does not wake a reader blocked in read(): send it a stop
            // record, which it drops because its slot is closing.
            uint8_t stop[PT_TASK_SHORT_SIZE];
            ptTaskMsgBuildShort(stop, PT_SRC_TX, 0, 0, PT_STOP_VALUE2, PT_STOP_VALUE3);
            // A separate non-blocking write end of the same path, so the close never waits on the
            // send.
            const int wfd = open(q.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (wfd >= 0) {
                ptMqSend(wfd, stop, sizeof stop);
                close(wfd);
            }
        }
        t.idle.wait_for(guard, std::chrono::milliseconds(50));
    }
    ptMqClose(slot.fd);
    slot.fd = -1;
    slot.closing = false;
    // The file is unlinked only when this was the last open mode; other modes keep using it.
    if (!q.AnyOpen()) {
        ptMqUnlink(q.path.c_str());
        q.path.clear();
    }
    return 0;
}

void ptQueueCloseAll() {
    for (int index = 0; index < PT_QUEUE_COUNT; ++index) {
        for (int mode = 0; mode < PT_QMODE_COUNT; ++mode) {
            bool open;
            {
                PtQueueTable& t = ptQueueTable();
                std::lock_guard<std::mutex> guard(t.lock);
                open = t.queues[index].slots[mode].fd >= 0;
            }
            // The slot is checked under the lock but closed outside it, because
            // ptKTSProtCloseQueue takes the lock itself; a slot closed in between just fails with
            // EINVAL.
            if (open) ptKTSProtCloseQueue(ptQueueHandle(index, mode));
        }
    }
}

int ptQueueDescriptor(int handle) {
    int index, mode;
    if (!ptDecodeHandle(handle, &index, &mode)) return -1;
    PtQueueTable& t = ptQueueTable();
    std::lock_guard<std::mutex> guard(t.lock);
    const PtQueueSlot& slot = t.queues[index].slots[mode];
    // A slot that is closing gives -1 as well as a closed one.
    return slot.closing ? -1 : slot.fd;
}

bool ptQueueHasReader(int index) {
    if (index < 0 || index >= PT_QUEUE_COUNT) return false;
    PtQueueTable& t = ptQueueTable();
    std::lock_guard<std::mutex> guard(t.lock);
    return ptHasOpenReader(t.queues[index]);
}

// The size must exceed 3 bytes. busy is raised before the read and lowered after, both under the
// lock, so a close cannot close fd during the read. A record read while the slot was closing,
// including the stop record, is dropped and EBADF is returned.
int ptKTSProtReceive(int handle, uint8_t* buffer, int size) {
    int index, mode;
    if (buffer == nullptr || size <= 3 || !ptDecodeHandle(handle, &index, &mode) ||
        !ptIsReadMode(mode)) {
        errno = EINVAL;
        return -1;
    }
    PtQueueTable& t = ptQueueTable();
    PtQueueSlot& slot = t.queues[index].slots[mode];
    int fd;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        if (slot.fd < 0 || slot.closing) {
            errno = EINVAL;
            return -1;
        }
        fd = slot.fd;
        ++slot.busy;
    }
    int result = ptMqReceive(fd, buffer, static_cast<size_t>(size));
    // errno is saved because the locking and notifying below may change it.
    int savedErrno = errno;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        --slot.busy;
        if (slot.closing) {  // woken by the close, or a record that is no longer wanted
            result = -1;
            savedErrno = EBADF;
        }
    }
    t.idle.notify_all();
    errno = savedErrno;
    return result;
}

namespace {

// Runs `write(fd)` on the descriptor of a write handle while it is open and its queue has a
// reader; a blocking handle repeats it while the queue is full.
template <typename Write>
int ptQueueWrite(int handle, Write write) {
    int index, mode;
    if (!ptDecodeHandle(handle, &index, &mode) || ptIsReadMode(mode)) {
        errno = EINVAL;
        return -1;
    }
    PtQueueTable& t = ptQueueTable();
    PtQueue& q = t.queues[index];
    PtQueueSlot& slot = q.slots[mode];
    int fd;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        // Without a reader no write is tried, so no record is left waiting in a FIFO that no one
        // reads.
        if (slot.fd < 0 || slot.closing || !ptHasOpenReader(q)) {
            errno = EINVAL;
            return -1;
        }
        fd = slot.fd;
        ++slot.busy;
    }
    int result;
    for (;;) {
        result = write(fd);
        // Only EAGAIN on a blocking write handle retries. Each retry checks under the lock that
        // the handle is not closing and a reader remains, so a close or a lost reader ends the
        // wait with -1.
        if (result >= 0 || errno != EAGAIN || mode != PT_QMODE_WRITE) break;
        ptPauseMs(1);  // a blocking writer waits for room while the queue is still read
        std::lock_guard<std::mutex> guard(t.lock);
        if (slot.closing || !ptHasOpenReader(q)) break;
    }
    const int savedErrno = errno;
    {
        std::lock_guard<std::mutex> guard(t.lock);
        --slot.busy;
    }
    t.idle.notify_all();
    errno = savedErrno;
    return result;
}

}  // namespace

int ptQueueSend(int handle, const uint8_t* msg, size_t length) {
    if (msg == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return ptQueueWrite(handle, [&](int fd) { return ptMqSend(fd, msg, length); });
}

// One record is built per payload into a single PIPE_BUF buffer and all are sent with one write,
// so they reach the FIFO together or not at all; the result is `count`. A message that does not
// build gives EINVAL, and one that would overflow the buffer gives EMSGSIZE, both before anything
// is sent. A count of 0 sends nothing.
int ptQueuePostAll(int handle, uint8_t source, uint8_t type, uint32_t code,
                   const PtPayloadSpan* payloads, size_t count) {
    uint8_t records[PIPE_BUF];
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        PtTaskView view;
        view.source = source;
        view.type = type;
        view.code = code;
        view.payload = payloads[i].data;
        view.payloadLen = payloads[i].length;
        uint8_t msg[PT_TASK_MSG_MAX];
        const size_t length = ptTaskMsgBuild(msg, sizeof msg, view);
        if (length == 0 || used + kRecordHead + length > sizeof records) {
            errno = length == 0 ? EINVAL : EMSGSIZE;
            return -1;
        }
        used += ptMqRecord(records + used, msg, length);
    }
    if (used == 0) return 0;
    const int result = ptQueueWrite(handle, [&](int fd) { return ptMqWriteRecords(fd, records, used); });
    return result < 0 ? -1 : static_cast<int>(count);
}

int ptQueuePostShort(int handle, uint8_t source, uint8_t type, uint32_t first, uint32_t second,
                     uint64_t third) {
    uint8_t msg[PT_TASK_SHORT_SIZE];
    ptTaskMsgBuildShort(msg, source, type, first, second, third);
    return ptQueueSend(handle, msg, sizeof msg);
}

// Matches the stop record that ptKTSProtCloseQueue sends: short size, the given source, type 0,
// code 0 and the two stop values.
bool ptIsStopRequest(const uint8_t* msg, int length, uint8_t source) {
    uint32_t code, second;
    uint64_t third;
    return length == static_cast<int>(PT_TASK_SHORT_SIZE) && msg[0] == source && msg[1] == 0 &&
           ptKTSProtGetTimerInfo(msg, &code, &second, &third) == 0 && code == 0 &&
           second == PT_STOP_VALUE2 && third == PT_STOP_VALUE3;
}

int ptKTSProtPostMsg(int handle, uint8_t source, uint8_t type, uint32_t code,
                     const uint8_t* addrBlock, uint16_t addrLen, const uint8_t* payload,
                     uint16_t payloadLen) {
    // A source above PT_SRC_TCP, or a nonzero length with a null pointer, is rejected before any
    // message is built.
    if (source > PT_SRC_TCP || (addrLen && !addrBlock) || (payloadLen && !payload)) {
        errno = EINVAL;
        return -1;
    }
    PtTaskView view;
    view.source = source;
    view.type = type;
    view.code = code;
    view.addr = addrBlock;
    view.addrLen = addrLen;
    view.payload = payload;
    view.payloadLen = payloadLen;
    uint8_t msg[PT_TASK_MSG_MAX];
    const size_t length = ptTaskMsgBuild(msg, sizeof msg, view);
    if (length == 0) {
        errno = EINVAL;
        return -1;
    }
    return ptQueueSend(handle, msg, length);
}

int ptKTSProtPostMulticast(int handle, uint8_t source, const uint8_t* payload, uint16_t length) {
    uint8_t addr[10];
    // The message has type 5 and code 3, addressed to the discovery group and port.
    const size_t addrLen = ptTaskAddrMake(addr, IPKTS_DISCOVERY_GROUP, IPKTS_DISCOVERY_PORT);
    return ptKTSProtPostMsg(handle, source, 5, 3, addr, static_cast<uint16_t>(addrLen), payload,
                            length);
}
