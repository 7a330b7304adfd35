// The FIFO queues: handles, reader rules, records under concurrent writers, files and folders,
// waking a blocked reader.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "ipkts/stack/ipkts_stack.h"
#include "ipkts/stack/pt_queue.h"
#include "tests/ipkts_stack/stack_test_util.h"

using namespace ipkts_test;
namespace fs = std::filesystem;

namespace {

class Queues : public ::testing::Test {
protected:
    // The base folder is set before the queue folder is made, so the folder is created inside this
    // test's temporary directory rather than the default location.
    void SetUp() override {
        ptQueueSetBaseDir(m_dir.path());
        ASSERT_TRUE(ptQueueMakeFolder());
    }
    // Every queue is closed while the base still names this test's folder. The base is then reset
    // to empty, which the default-folder test shows means the application data folder.
    void TearDown() override {
        ptQueueCloseAll();
        ptQueueSetBaseDir("");
    }
    // Posts the payload as type 5, code 1 from the application source with no address. The length
    // is cast to 16 bits. On success it returns the whole record length, which is 4 + 12 + 1 = 17
    // for a one-byte payload.
    int Post(int handle, const Bytes& payload) {
        return ptKTSProtPostMsg(handle, PT_SRC_APP, 5, 1, nullptr, 0, payload.data(),
                                static_cast<uint16_t>(payload.size()));
    }
    // Path of a named FIFO inside the msg subfolder of this test's base.
    fs::path Fifo(const char* name) const { return fs::path(m_dir.path()) / "msg" / name; }

    zor_test::TempDir m_dir;
};

// A handle packs the queue index into the upper 16 bits and the mode into the lower bits. Writers
// share it, but a second reader in the same mode is refused.
TEST_F(Queues, HandlesAndReaderRules) {
    const int w1 = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    const int w2 = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    EXPECT_GE(w1, 0);
    EXPECT_EQ(w1, w2);  // writers in one mode share the handle
    EXPECT_EQ(w1, (PT_QUEUE_PROTTX << 16) | PT_QMODE_WRITE);

    const int r = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0);
    EXPECT_GE(r, 0);
    errno = 0;
    EXPECT_EQ(ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0), -1);  // one reader a mode
    EXPECT_EQ(errno, EINVAL);

    // Each pair is refused with EINVAL: index 8 and index -1, mode 4, and the unnamed queue opened
    // in mode 2.
    for (auto [index, mode] : {std::pair{8, 0}, {-1, 0}, {0, 4}, {PT_QUEUE_UNNAMED, 2}}) {
        errno = 0;
        EXPECT_EQ(ptKTSProtOpenQueue(index, mode, 0), -1) << index << "/" << mode;
        EXPECT_EQ(errno, EINVAL);
    }
    // By the packing checked above, 0x70003 is index 7 with mode 3, which this test never opened.
    // Closing it fails, as does closing an APPSUB1 read handle that was never opened.
    EXPECT_EQ(ptKTSProtCloseQueue(0x70003), -1);
    EXPECT_EQ(ptKTSProtCloseQueue(ptQueueHandle(PT_QUEUE_APPSUB1, PT_QMODE_READ)), -1);
    uint8_t buf[PT_TASK_MSG_MAX];
    // A 3-byte buffer is refused, and so is receiving on a write handle.
    EXPECT_EQ(ptKTSProtReceive(r, buf, 3), -1);
    EXPECT_EQ(ptKTSProtReceive(w1, buf, sizeof buf), -1);
}

TEST_F(Queues, PostsNeedAReader) {
    const int w = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE, 0);
    errno = 0;
    // The payload {1, 2} is not kept for a later reader: the read below returns only {3}.
    EXPECT_EQ(Post(w, {1, 2}), -1);  // refused and lost
    EXPECT_EQ(errno, EINVAL);
    const int r = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ_NB, 0);
    EXPECT_EQ(Post(w, {3}), 4 + 12 + 1);
    auto got = ReadPosting(r, std::chrono::milliseconds(500));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, Bytes{3});
    uint8_t buf[PT_TASK_MSG_MAX];
    errno = 0;
    EXPECT_EQ(ptKTSProtReceive(r, buf, sizeof buf), -1);  // nothing else queued
    EXPECT_EQ(errno, EAGAIN);

    // A record too long for the reader's buffer is skipped whole; the next one reads intact.
    EXPECT_GT(Post(w, Bytes(200, 9)), 0);
    EXPECT_GT(Post(w, {4}), 0);
    // The 200-byte record fails against a 100-byte buffer but is still consumed, so the next read
    // returns {4}.
    EXPECT_EQ(ptKTSProtReceive(r, buf, 100), -1);
    got = ReadPosting(r, std::chrono::milliseconds(500));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->payload, Bytes{4});
}

TEST_F(Queues, MulticastPostNamesTheDiscoveryGroup) {
    const int r = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_READ_NB, 0);
    const int w = ptKTSProtOpenQueue(PT_QUEUE_PROTTX, PT_QMODE_WRITE, 0);
    const Bytes payload = AppMessage(31, {});
    ASSERT_GT(ptKTSProtPostMulticast(w, PT_SRC_APP, payload.data(),
                                     static_cast<uint16_t>(payload.size())),
              0);
    uint8_t buf[PT_TASK_MSG_MAX];
    ASSERT_GT(ptKTSProtReceive(r, buf, sizeof buf), 0);
    PtTaskView view;
    ASSERT_TRUE(ptTaskMsgParse(buf, sizeof buf, &view));
    EXPECT_EQ(view.type, 5);
    EXPECT_EQ(view.code, 3u);
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_TRUE(ptTaskAddrGet(view.addr, view.addrLen, PT_ADDR_ELEM_IPV4, &ip, sizeof ip));
    EXPECT_TRUE(ptTaskAddrGet(view.addr, view.addrLen, PT_ADDR_ELEM_PORT, &port, sizeof port));
    EXPECT_EQ(ip, HostIp("239.20.19.50"));
    EXPECT_EQ(port, 6254);
    EXPECT_EQ(Bytes(view.payload, view.payload + view.payloadLen), payload);
}

// The queue folder is 0700 and each FIFO is 0600. A FIFO file stays while either slot is open and
// is removed when the last one closes. A second close of that handle then fails.
TEST_F(Queues, FilesArePrivateAndGoWithTheLastSlot) {
    struct stat st {};
    ASSERT_EQ(stat((fs::path(m_dir.path()) / "msg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const int w = ptKTSProtOpenQueue(PT_QUEUE_PROTRX, PT_QMODE_WRITE_NB, 0);
    const int r = ptKTSProtOpenQueue(PT_QUEUE_PROTRX, PT_QMODE_READ_NB, 1);
    ASSERT_EQ(stat(Fifo("protrx").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(ptKTSProtCloseQueue(w), 0);
    EXPECT_TRUE(fs::exists(Fifo("protrx")));  // a slot is still open
    EXPECT_EQ(ptKTSProtCloseQueue(r), 0);
    EXPECT_FALSE(fs::exists(Fifo("protrx")));
    EXPECT_EQ(ptKTSProtCloseQueue(r), -1);
}

TEST_F(Queues, DefaultBaseIsTheApplicationDataFolder) {
    zor_test::TempDir data;
    zor_test::ScopedEnv env("XDG_DATA_HOME", data.path().c_str());
    // With the base reset to empty, queues go under the application's folder in XDG_DATA_HOME, and
    // that folder is created with mode 0700.
    ptQueueSetBaseDir("");
    ASSERT_TRUE(ptQueueMakeFolder());
    const int w = ptKTSProtOpenQueue(PT_QUEUE_APPSUB1, PT_QMODE_WRITE, 0);
    EXPECT_GE(w, 0);
    EXPECT_TRUE(fs::exists(fs::path(data.path()) / "ZOR Client" / "msg" / "appsub1"));
    struct stat st {};
    ASSERT_EQ(stat((fs::path(data.path()) / "ZOR Client").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ptKTSProtCloseQueue(w);
}

// Four writers post 300 records each, 1200 in all. The first three bytes hold the writer id and a
// 16-bit index, and the rest is a fill byte. For example, writer 1 with index 2 gives 3 + (74 +
// 101) % 1000 = 178 bytes of fill 52. Records from different writers interleave freely, but each
// writer's records must arrive in order and whole.
TEST_F(Queues, RecordsOfFourWritersArriveWhole) {
    constexpr int kWriters = 4;
    constexpr int kEach = 300;
    const int r = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0);
    const int w = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE, 0);
    ASSERT_GE(r, 0);
    ASSERT_GE(w, 0);

    std::vector<std::thread> writers;
    for (int id = 0; id < kWriters; ++id) {
        writers.emplace_back([&, id] {
            for (int i = 0; i < kEach; ++i) {
                // Sizes up to the largest message, so the FIFO fills and writers wait for room.
                Bytes payload(static_cast<size_t>(3 + (i * 37 + id * 101) % 1000),
                              static_cast<uint8_t>(id * 50 + i % 50));
                payload[0] = static_cast<uint8_t>(id);
                payload[1] = static_cast<uint8_t>(i >> 8);
                payload[2] = static_cast<uint8_t>(i);
                ASSERT_GT(Post(w, payload), 0);
            }
        });
    }
    // The index expected next from each writer.
    int next[kWriters] = {};
    for (int n = 0; n < kWriters * kEach; ++n) {
        auto got = ReadPosting(r);
        ASSERT_TRUE(got) << "after " << n;
        const Bytes& p = got->payload;
        ASSERT_GE(p.size(), 3u);
        const int id = p[0];
        const int i = p[1] << 8 | p[2];
        ASSERT_LT(id, kWriters);
        EXPECT_EQ(i, next[id]++) << "writer " << id;
        EXPECT_EQ(p.size(), static_cast<size_t>(3 + (i * 37 + id * 101) % 1000));
        for (size_t k = 3; k < p.size(); ++k)
            ASSERT_EQ(p[k], static_cast<uint8_t>(id * 50 + i % 50)) << "writer " << id << " #" << i;
    }
    // The joins come after all reads. Writers can wait for room in a full FIFO, and only the reads
    // make that room.
    for (std::thread& t : writers) t.join();
}

TEST_F(Queues, ClosingWakesABlockedReader) {
    const int w = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_WRITE_NB, 0);
    const int r = ptKTSProtOpenQueue(PT_QUEUE_APPMAIN, PT_QMODE_READ, 0);
    std::atomic<int> result{0};
    std::atomic<bool> returned{false};
    std::thread reader([&] {
        uint8_t buf[PT_TASK_MSG_MAX];
        result = ptKTSProtReceive(r, buf, sizeof buf);
        returned = true;
    });
    // The sleep gives the reader time to block in receive. The check that follows confirms it had
    // not returned yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load());
    // Closing the read handle from this thread makes the blocked receive return -1.
    EXPECT_EQ(ptKTSProtCloseQueue(r), 0);
    reader.join();
    EXPECT_EQ(result.load(), -1);
    errno = 0;
    EXPECT_EQ(Post(w, {1}), -1);  // the queue has no reader any more
    EXPECT_EQ(errno, EINVAL);
}

TEST(StackStart, RefusesABaseFolderThatWouldBeCut) {
    // A base path of 305 characters makes initialization return -2, and the local port stays
    // 0xFFFF.
    const std::string longBase = "/tmp/" + std::string(300, 'x');
    EXPECT_EQ(ptKTSProtInitialize(0x0100007F, nullptr, nullptr, longBase.c_str()), -2);
    EXPECT_EQ(ptKTSProtGetLocalPort(), 0xFFFF);
}

}  // namespace
