#include "ipkts/stack/pt_timer.h"

#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_queue.h"
#include "ipkts/stack/pt_state.h"

namespace {

constexpr int kPoolNodes = 20;
constexpr int32_t kLastTimerId = -257;

struct PtTimer {
    int32_t id = PT_TIMER_NONE;
    uint64_t armedUs = 0;
    uint64_t expiryUs = 0;
    uint32_t key = 0;
    void* userData = nullptr;
    int queueHandle = -1;
    PtTimerCallback callback = nullptr;
    uint32_t destIp = 0;  // retransmission timers: destination of the packet
    PtTimer* next = nullptr;
    bool fromPool = false;
};

struct PtTimerService {
    std::mutex lock;
    bool running = false;
    PtTimer* active = nullptr;  // sorted by expiry; ties in insertion order
    PtTimer pool[kPoolNodes];
    PtTimer* freeList = nullptr;
    std::vector<std::unique_ptr<PtTimer>> heapNodes;
    int32_t nextId = 1;
    int queueHandles[PT_QUEUE_COUNT];
};

PtTimerService& ptTimers() {
    return ptProcessWide<PtTimerService>();
}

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
    s.heapNodes.push_back(std::make_unique<PtTimer>());
    return s.heapNodes.back().get();
}

void ptTimerFree(PtTimerService& s, PtTimer* node) {
    if (node->fromPool) {
        node->id = PT_TIMER_NONE;
        node->next = s.freeList;
        s.freeList = node;
        return;
    }
    auto it = std::find_if(s.heapNodes.begin(), s.heapNodes.end(),
                           [node](const std::unique_ptr<PtTimer>& p) { return p.get() == node; });
    if (it != s.heapNodes.end()) s.heapNodes.erase(it);
}

// Links `node` directly behind `after` (at the front when after is null).
void ptLinkAfter(PtTimerService& s, PtTimer* after, PtTimer* node) {
    if (after == nullptr) {
        node->next = s.active;
        s.active = node;
    } else {
        node->next = after->next;
        after->next = node;
    }
}

// Inserts behind every timer whose expiry is not later.
void ptInsertByExpiry(PtTimerService& s, PtTimer* node) {
    PtTimer* after = nullptr;
    for (PtTimer* t = s.active; t != nullptr && t->expiryUs <= node->expiryUs; t = t->next)
        after = t;
    ptLinkAfter(s, after, node);
}

// Unlinks and returns the node that `match` selects, or null.
template <typename Match>
PtTimer* ptUnlink(PtTimerService& s, Match match) {
    for (PtTimer** link = &s.active; *link != nullptr; link = &(*link)->next) {
        if (match(**link)) {
            PtTimer* node = *link;
            *link = node->next;
            node->next = nullptr;
            return node;
        }
    }
    return nullptr;
}

bool ptSameDest(const PtTimer& t, uint32_t destIp) { return ptIsRetxKey(t.key) && t.destIp == destIp; }

bool ptFromDest(const PtTimer& t, uint32_t fromIp, uint32_t altIp) {
    return t.destIp == fromIp || (altIp != 0 && t.destIp == altIp);
}

int32_t ptNextTimerId(PtTimerService& s) {
    const int32_t id = s.nextId;
    s.nextId = (id == kLastTimerId) ? 0 : id + 1;
    return id;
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
    s.active = nullptr;
    s.freeList = nullptr;
    for (int i = kPoolNodes - 1; i >= 0; --i) {
        s.pool[i] = PtTimer{};
        s.pool[i].fromPool = true;
        s.pool[i].next = s.freeList;
        s.freeList = &s.pool[i];
    }
    std::fill(std::begin(s.queueHandles), std::end(s.queueHandles), -1);
    for (int index : kTimerQueues)
        s.queueHandles[index] = ptKTSProtOpenQueue(index, PT_QMODE_WRITE_NB, 0);
    s.running = true;
}

void ptTimerStop() {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.running) return;
    s.running = false;
    s.active = nullptr;
    s.heapNodes.clear();
    for (int& handle : s.queueHandles) {
        if (handle >= 0) ptKTSProtCloseQueue(handle);
        handle = -1;
    }
}

int32_t ptTimerSet(uint32_t ms, uint32_t key, void* userData, int queueIndex,
                   PtTimerCallback callback, int kind, uint32_t destIp, bool* waits) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    if (waits) *waits = false;
    const int queueHandle =
        (queueIndex >= 0 && queueIndex < PT_QUEUE_COUNT) ? s.queueHandles[queueIndex] : -1;
    if (!s.running || (callback == nullptr && queueHandle < 0)) return PT_TIMER_NONE;

    PtTimer* node = ptTimerAlloc(s);
    node->armedUs = ptNowUs();
    node->expiryUs = node->armedUs + uint64_t{ms} * 1000u;
    node->key = key;
    node->userData = userData;
    node->queueHandle = queueHandle;
    node->callback = callback;
    node->destIp = destIp;
    node->id = ptNextTimerId(s);

    if (kind == PT_TIMER_RETX_NEW) {
        // Behind the last retransmission timer of the same destination due by then, if any.
        PtTimer* last = nullptr;
        for (PtTimer* t = s.active; t != nullptr && t->expiryUs <= node->expiryUs; t = t->next)
            if (ptSameDest(*t, destIp)) last = t;
        if (last != nullptr) {
            node->expiryUs = last->expiryUs;
            ptLinkAfter(s, last, node);
            if (waits) *waits = true;
            return node->id;
        }
    }
    ptInsertByExpiry(s, node);
    if (kind == PT_TIMER_RETX_AGAIN) {
        // Packets waiting for this destination stay behind the one in flight, in their order.
        PtTimer* chain = nullptr;
        PtTimer** chainTail = &chain;
        for (PtTimer** link = &s.active; *link != nullptr;) {
            PtTimer* t = *link;
            if (t != node && t->key != key && ptSameDest(*t, destIp) &&
                t->expiryUs <= node->expiryUs) {
                *link = t->next;
                t->next = nullptr;
                t->expiryUs = node->expiryUs;
                *chainTail = t;
                chainTail = &t->next;
            } else {
                link = &t->next;
            }
        }
        if (chain != nullptr) {
            *chainTail = node->next;
            node->next = chain;
        }
    }
    return node->id;
}

int ptTimerKill(int32_t id) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    PtTimer* node = ptUnlink(s, [id](const PtTimer& t) { return t.id == id; });
    if (node == nullptr) return -1;
    ptTimerFree(s, node);
    return 0;
}

void ptTimerPoll() {
    PtTimerService& s = ptTimers();
    std::unique_lock<std::mutex> guard(s.lock);
    const uint64_t now = ptNowUs();
    while (s.running && s.active != nullptr && s.active->expiryUs <= now) {
        const PtTimer due = *s.active;
        if (due.queueHandle >= 0) {
            ptQueuePostShort(due.queueHandle, PT_SRC_TIMER, 1, static_cast<uint32_t>(due.id),
                             due.key, reinterpret_cast<uintptr_t>(due.userData));
        }
        if (due.callback != nullptr) {
            guard.unlock();
            due.callback(due.id, due.key, due.userData);
            guard.lock();
        }
        if (PtTimer* node = ptUnlink(s, [&](const PtTimer& t) { return t.id == due.id; }))
            ptTimerFree(s, node);
    }
}

void* ptTimerAck(uint16_t seqNo, uint32_t fromIp, uint32_t altIp) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint32_t key = PT_RETX_KEY | seqNo;
    PtTimer* acked = nullptr;
    PtTimer* before = nullptr;
    for (PtTimer* t = s.active; t != nullptr; before = t, t = t->next) {
        if (t->key == key && ptFromDest(*t, fromIp, altIp)) {
            acked = t;
            break;
        }
    }
    if (acked == nullptr) return nullptr;
    // The run of waiting packets directly behind it moves to the front, due now.
    PtTimer* runFirst = acked->next;
    PtTimer* runLast = nullptr;
    for (PtTimer* t = runFirst; t != nullptr && ptSameDest(*t, acked->destIp); t = t->next)
        runLast = t;
    PtTimer* rest = runLast ? runLast->next : acked->next;
    if (before) before->next = rest; else s.active = rest;
    if (runLast != nullptr) {
        const uint64_t now = ptNowUs();
        for (PtTimer* t = runFirst; t != rest; t = t->next) t->expiryUs = now;
        runLast->next = s.active;
        s.active = runFirst;
    }
    void* userData = acked->userData;
    ptTimerFree(s, acked);
    return userData;
}

bool ptTimerNak(uint16_t seqNo, uint32_t fromIp, uint32_t altIp) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    const uint32_t key = PT_RETX_KEY | seqNo;
    PtTimer* node =
        ptUnlink(s, [&](const PtTimer& t) { return t.key == key && ptFromDest(t, fromIp, altIp); });
    if (node == nullptr) return false;
    const uint64_t now = ptNowUs();
    node->expiryUs = (s.active != nullptr && s.active->expiryUs < now) ? s.active->expiryUs : now;
    ptLinkAfter(s, nullptr, node);
    return true;
}

int ptTimerActiveCount(int* fromHeap) {
    PtTimerService& s = ptTimers();
    std::lock_guard<std::mutex> guard(s.lock);
    int count = 0;
    for (PtTimer* t = s.active; t != nullptr; t = t->next) ++count;
    if (fromHeap) *fromHeap = static_cast<int>(s.heapNodes.size());
    return count;
}
