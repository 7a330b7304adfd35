#include "ipkts/stack/pt_timer.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_state.h"

namespace {

constexpr int kPoolNodes = 20;
constexpr int32_t kLastTimerId = -257;
constexpr uint64_t kAwake = 0;  // sleepUntilUs while the polling thread runs
constexpr uint64_t kAnswerLine = uint64_t{1} << 32;  // beside the IPv4 in a window's key

// The send window of a retransmission timer: its destination, and whether it is an answer's.
uint64_t ptWindow(uint32_t destIp, bool answer) { return destIp | (answer ? kAnswerLine : 0); }

struct PtTimer {
    int32_t id = PT_TIMER_NONE;
    uint64_t armedUs = 0;
    uint64_t expiryUs = 0;
    uint32_t key = 0;
    void* userData = nullptr;
    int queueHandle = -1;
    PtTimerCallback callback = nullptr;
    uint64_t window = 0;     // retransmission timers: the packet's send window
    uint64_t bornUs = 0;     // when the packet was first armed (kept when it is re-armed)
    PtTimer* prev = nullptr;  // the sorted list (a waiting line links `next` only)
    PtTimer* next = nullptr;
    bool fromPool = false;
};

// The send window of one destination: the packet in flight (its timer is on the sorted list, or
// runs its callback right now) and the packets that wait behind it, first in first out.
struct PtRetxDest {
    PtTimer* inFlight = nullptr;
    PtTimer* waitHead = nullptr;
    PtTimer* waitTail = nullptr;
    int waiting = 0;
};

struct PtTimerService {
    std::mutex lock;
    bool running = false;
    PtTimer* head = nullptr;  // sorted by expiry; ties in insertion order
    PtTimer* tail = nullptr;
    PtTimer pool[kPoolNodes];
    PtTimer* freeList = nullptr;
    int heapNodes = 0;
    std::unordered_map<uint64_t, PtRetxDest> dests;
    int32_t nextId = 1;
    int queueHandles[PT_QUEUE_COUNT];
    int wakeFd = -1;
    uint64_t sleepUntilUs = kAwake;  // what the sleeping poller waits for
};

PtTimerService& ptTimers() {
    return ptProcessWide<PtTimerService>();
}

thread_local uint64_t t_firingDueUs = 0;

// Queues that timers may post to, opened for writing when the service starts.
constexpr int kTimerQueues[] = {PT_QUEUE_PROTRX, PT_QUEUE_PROTTX, PT_QUEUE_APPMAIN,
                                PT_QUEUE_APPSUB1};

PtTimer* ptTimerAlloc(PtTimerService& s) {
    if (s.freeList != nullptr) {
        PtTimer* node = s.freeList;
        s.freeList = node->next;
        *node = PtTimer{};
        node->fromPool = true;
        return node;
    }
    ++s.heapNodes;
    return new PtTimer{};
}

void ptTimerFree(PtTimerService& s, PtTimer* node) {
    if (node->fromPool) {
        node->id = PT_TIMER_NONE;
        node->prev = nullptr;
        node->next = s.freeList;
        s.freeList = node;
        return;
    }
    --s.heapNodes;
    delete node;
}

void ptSignal(PtTimerService& s) {
    if (s.wakeFd < 0) return;
    const uint64_t one = 1;
    ssize_t n;
    do {
        n = write(s.wakeFd, &one, sizeof one);
    } while (n < 0 && errno == EINTR);
}

// A new first timer that is due before what the sleeping poller waits for wakes it.
void ptWakeIfEarlier(PtTimerService& s, const PtTimer* node) {
    if (node != s.head || s.sleepUntilUs == kAwake || node->expiryUs >= s.sleepUntilUs) return;
    s.sleepUntilUs = node->expiryUs;
    ptSignal(s);
}

// Links `node` directly behind `after` (at the front when after is null).
void ptLinkAfter(PtTimerService& s, PtTimer* after, PtTimer* node) {
    node->prev = after;
    node->next = after ? after->next : s.head;
    if (node->next) node->next->prev = node; else s.tail = node;
    if (after) after->next = node; else s.head = node;
    ptWakeIfEarlier(s, node);
}

void ptUnlink(PtTimerService& s, PtTimer* node) {
    if (node->prev) node->prev->next = node->next; else s.head = node->next;
    if (node->next) node->next->prev = node->prev; else s.tail = node->prev;
    node->prev = node->next = nullptr;
}

// Inserts behind every timer whose expiry is not later. New timers are mostly the latest, so the
// search starts at the end.
void ptInsertByExpiry(PtTimerService& s, PtTimer* node) {
    PtTimer* after = s.tail;
    while (after != nullptr && after->expiryUs > node->expiryUs) after = after->prev;
    ptLinkAfter(s, after, node);
}

// Puts a timer first, due at `now` (or at the first timer's expiry when that is earlier, so that
// the list stays in order).
void ptLinkDueNow(PtTimerService& s, PtTimer* node, uint64_t now) {
    node->expiryUs = (s.head != nullptr && s.head->expiryUs < now) ? s.head->expiryUs : now;
    ptLinkAfter(s, nullptr, node);
}

PtTimer* ptFindActive(PtTimerService& s, int32_t id) {
    for (PtTimer* t = s.head; t != nullptr; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

// The destination's packet in flight has gone: the first waiting one takes its place, due now.
void ptPromoteNext(PtTimerService& s, uint64_t window, uint64_t now) {
    auto it = s.dests.find(window);
    if (it == s.dests.end()) return;
    PtRetxDest& dest = it->second;
    dest.inFlight = dest.waitHead;
    if (dest.inFlight == nullptr) {
        s.dests.erase(it);
        return;
    }
    dest.waitHead = dest.inFlight->next;
    if (dest.waitHead == nullptr) dest.waitTail = nullptr;
    --dest.waiting;
    ptLinkDueNow(s, dest.inFlight, now);
}

// Called when a retransmission timer leaves the list without being re-armed in its place.
void ptRetxGone(PtTimerService& s, const PtTimer* node, uint64_t now) {
    if (!ptIsRetxKey(node->key)) return;
    auto it = s.dests.find(node->window);
    if (it != s.dests.end() && it->second.inFlight == node) ptPromoteNext(s, node->window, now);
}

// The in-flight timer of that window with that key, or null.
PtTimer* ptInFlight(PtTimerService& s, uint64_t window, uint32_t key) {
    auto it = s.dests.find(window);
    if (it == s.dests.end() || it->second.inFlight == nullptr || it->second.inFlight->key != key)
        return nullptr;
    return it->second.inFlight;
}

// The in-flight timer with that SeqNo in either window of fromIp (or of altIp when not 0).
PtTimer* ptInFlightFrom(PtTimerService& s, uint16_t seqNo, uint32_t fromIp, uint32_t altIp) {
    const uint32_t key = PT_RETX_KEY | seqNo;
    for (bool answer : {false, true}) {
        if (PtTimer* node = ptInFlight(s, ptWindow(fromIp, answer), key)) return node;
        if (altIp == 0) continue;
        if (PtTimer* node = ptInFlight(s, ptWindow(altIp, answer), key)) return node;
    }
    return nullptr;
}

// Whether a timer is on the sorted list (not waiting, nor running its callback).
bool ptOnList(const PtTimerService& s, const PtTimer* node) {
    return node->prev != nullptr || s.head == node;
}

// Takes a timer out of a waiting line by id; null when no line holds it.
PtTimer* ptUnlinkWaiting(PtTimerService& s, int32_t id) {
    for (auto& [ip, dest] : s.dests) {
        PtTimer* before = nullptr;
        for (PtTimer* t = dest.waitHead; t != nullptr; before = t, t = t->next) {
            if (t->id != id) continue;
            (before ? before->next : dest.waitHead) = t->next;
            if (dest.waitTail == t) dest.waitTail = before;
            --dest.waiting;
            t->next = nullptr;
            return t;
        }
    }
    return nullptr;
}

int32_t ptNextTimerId(PtTimerService& s) {
    const int32_t id = s.nextId;
    s.nextId = (id == kLastTimerId) ? 0 : id + 1;
    return id;
}

void ptFreeAll(PtTimerService& s) {
    while (s.head != nullptr) {
        PtTimer* node = s.head;
        ptUnlink(s, node);
        ptTimerFree(s, node);
    }
    for (auto& [ip, dest] : s.dests) {
        while (PtTimer* node = dest.waitHead) {
            dest.waitHead = node->next;
            ptTimerFree(s, node);
        }
    }
    s.dests.clear();
}

}  // namespace

uint64_t ptNowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void ptTimerStart() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.running) return;
    s.head = s.tail = nullptr;
    s.freeList = nullptr;
    for (int i = kPoolNodes - 1; i >= 0; --i) {
        s.pool[i] = PtTimer{};
        s.pool[i].fromPool = true;
        s.pool[i].next = s.freeList;
        s.freeList = &s.pool[i];
    }
    s.dests.clear();
    std::fill(std::begin(s.queueHandles), std::end(s.queueHandles), -1);
    for (int index : kTimerQueues)
        s.queueHandles[index] = ptKTSProtOpenQueue(index, PT_QMODE_WRITE_NB, 0);
    s.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    s.sleepUntilUs = kAwake;
    s.running = true;
}

void ptTimerStop() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.running) return;
    s.running = false;
    ptFreeAll(s);
    for (int& handle : s.queueHandles) {
        if (handle >= 0) ptKTSProtCloseQueue(handle);
        handle = -1;
    }
    if (s.wakeFd >= 0) close(s.wakeFd);
    s.wakeFd = -1;
}

int32_t ptTimerSet(uint32_t ms, uint32_t key, void* userData, int queueIndex,
                   PtTimerCallback callback, int kind, uint32_t destIp, bool* waits,
                   uint64_t fromUs) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (waits) *waits = false;
    const int queueHandle =
        (queueIndex >= 0 && queueIndex < PT_QUEUE_COUNT) ? s.queueHandles[queueIndex] : -1;
    if (!s.running || (callback == nullptr && queueHandle < 0)) return PT_TIMER_NONE;

    PtTimer* node = ptTimerAlloc(s);
    node->armedUs = ptNowUs();
    node->expiryUs = (fromUs != 0 ? fromUs : node->armedUs) + uint64_t{ms} * 1000u;
    node->key = key;
    node->userData = userData;
    node->queueHandle = queueHandle;
    node->callback = callback;
    node->bornUs = node->armedUs;
    node->id = ptNextTimerId(s);

    const bool retx = ptIsRetxKey(key) && kind != PT_TIMER_PLAIN;
    if (retx) {
        // A re-armed packet stays in the window it was sent in.
        const bool answer = kind == PT_TIMER_RETX_ANSWER ||
                            (kind == PT_TIMER_RETX_AGAIN &&
                             ptInFlight(s, ptWindow(destIp, true), key) != nullptr);
        node->window = ptWindow(destIp, answer);
        PtRetxDest& dest = s.dests[node->window];
        if (kind != PT_TIMER_RETX_AGAIN && dest.inFlight != nullptr) {
            // Behind the packet in flight and those already waiting; its first expiry comes when
            // the one before it has ended.
            (dest.waitTail ? dest.waitTail->next : dest.waitHead) = node;
            dest.waitTail = node;
            ++dest.waiting;
            if (waits) *waits = true;
            return node->id;
        }
        // A new packet with nothing in flight, or the packet in flight re-armed.
        if (dest.inFlight != nullptr && dest.inFlight->key == key) node->bornUs = dest.inFlight->bornUs;
        if (dest.inFlight == nullptr || dest.inFlight->key == key) dest.inFlight = node;
    }
    ptInsertByExpiry(s, node);
    return node->id;
}

int ptTimerKill(int32_t id) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (PtTimer* node = ptFindActive(s, id)) {
        ptUnlink(s, node);
        ptRetxGone(s, node, node->expiryUs);
        ptTimerFree(s, node);
        return 0;
    }
    if (PtTimer* node = ptUnlinkWaiting(s, id)) {
        ptTimerFree(s, node);
        return 0;
    }
    return -1;
}

void ptTimerPoll() {
    PtTimerService& s = ptTimers();
    std::unique_lock<std::mutex> guard(s.lock);
    const uint64_t now = ptNowUs();
    while (s.running && s.head != nullptr && s.head->expiryUs <= now) {
        // Off the list while it runs; as the destination's packet in flight it keeps the window
        // closed until its callback has re-armed it or given it up.
        PtTimer* node = s.head;
        ptUnlink(s, node);
        if (node->queueHandle >= 0) {
            ptQueuePostShort(node->queueHandle, PT_SRC_TIMER, 1, static_cast<uint32_t>(node->id),
                             node->key, reinterpret_cast<uintptr_t>(node->userData));
        }
        if (node->callback != nullptr) {
            const PtTimer due = *node;
            guard.unlock();
            t_firingDueUs = due.expiryUs;
            due.callback(due.id, due.key, due.userData);
            t_firingDueUs = 0;
            guard.lock();
        }
        ptRetxGone(s, node, now);
        ptTimerFree(s, node);
    }
}

uint64_t ptTimerFiringDueUs() { return t_firingDueUs; }

int ptTimerSleepMs() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.running || s.head == nullptr) {
        s.sleepUntilUs = UINT64_MAX;
        return -1;
    }
    s.sleepUntilUs = std::max<uint64_t>(s.head->expiryUs, 1);
    const uint64_t now = ptNowUs();
    if (s.head->expiryUs <= now) return 0;
    // Rounded up, so that the poller never wakes just before the timer and spins.
    const uint64_t ms = (s.head->expiryUs - now + 999) / 1000;
    return static_cast<int>(std::min<uint64_t>(ms, INT32_MAX));
}

void ptTimerAwake(bool woken) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    s.sleepUntilUs = kAwake;
    uint64_t count;
    if (woken && s.wakeFd >= 0) while (read(s.wakeFd, &count, sizeof count) > 0) {}
}

int ptTimerWakeFd() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.wakeFd;
}

void ptTimerWake() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    ptSignal(s);
}

void* ptTimerAck(uint16_t seqNo, uint32_t fromIp, uint32_t altIp) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    PtTimer* acked = ptInFlightFrom(s, seqNo, fromIp, altIp);
    if (acked == nullptr || !ptOnList(s, acked)) return nullptr;
    ptUnlink(s, acked);
    ptRetxGone(s, acked, ptNowUs());
    void* userData = acked->userData;
    ptTimerFree(s, acked);
    return userData;
}

bool ptTimerNak(uint16_t seqNo, uint32_t fromIp, uint32_t altIp) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    PtTimer* node = ptInFlightFrom(s, seqNo, fromIp, altIp);
    if (node == nullptr || !ptOnList(s, node)) return false;
    ptUnlink(s, node);
    ptLinkDueNow(s, node, ptNowUs());
    return true;
}

void* ptTimerDropOldestAnswer(int keep) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    // A window's packet in flight is older than those waiting behind it: each window offers its
    // packet in flight, or its first waiting one while the one in flight runs its callback.
    int count = 0;
    PtTimer* oldest = nullptr;
    for (const auto& [window, dest] : s.dests) {
        if (!(window & kAnswerLine)) continue;
        const bool inFlightDroppable = dest.inFlight != nullptr && ptOnList(s, dest.inFlight);
        count += dest.waiting + (inFlightDroppable ? 1 : 0);
        PtTimer* offer = inFlightDroppable ? dest.inFlight : dest.waitHead;
        if (offer != nullptr && (oldest == nullptr || offer->bornUs < oldest->bornUs)) oldest = offer;
    }
    if (count <= keep || oldest == nullptr) return nullptr;
    if (ptOnList(s, oldest)) {
        ptUnlink(s, oldest);
        ptRetxGone(s, oldest, ptNowUs());
    } else {
        PtRetxDest& dest = s.dests[oldest->window];
        dest.waitHead = oldest->next;
        if (dest.waitHead == nullptr) dest.waitTail = nullptr;
        --dest.waiting;
        oldest->next = nullptr;
    }
    void* userData = oldest->userData;
    ptTimerFree(s, oldest);
    return userData;
}

int ptTimerActiveCount(int* fromHeap) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    int count = 0;
    for (PtTimer* t = s.head; t != nullptr; t = t->next) ++count;
    for (const auto& [ip, dest] : s.dests) count += dest.waiting;
    if (fromHeap) *fromHeap = s.heapNodes;
    return count;
}

uint64_t ptTimerNextDueUs() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.head ? s.head->expiryUs : 0;
}
