/*
 * Tests the linear CExtendBuffer and the ring CCircularBuffer through write, read, peek, consume,
 * Printf and Reserve. They check that growth sizes capacity to exactly what is needed within any
 * maximum, that data keeps its order across the ring's wrap, and that writes are refused when they
 * do not fit. Two tests use threads: one producer with one consumer on a ring, and four producers
 * on one linear buffer. ReadAll drains or peeks at everything that is held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "core/buffer.h"

namespace {

// Sizes the string to the held data, then trims it to what Read reports. With peek set, the data
// stays in the buffer, as the ring test confirms.
std::string ReadAll(CBuffer& buffer, bool peek = false) {
    std::string out(buffer.GetDataSize(), '\0');
    out.resize(buffer.Read(out.data(), out.size(), peek));
    return out;
}

TEST(ExtendBuffer, GrowsToExactlyWhatIsNeeded) {
    // Even with a maximum of 0 this buffer grows. Capacity becomes exactly 5000, not a rounded or
    // doubled size.
    CExtendBuffer buffer(1024, 0);
    std::string big(5000, 'x');
    EXPECT_EQ(buffer.Write(big), 5000u);
    EXPECT_EQ(buffer.Capacity(), 5000u);
    EXPECT_EQ(ReadAll(buffer), big);
}

TEST(ExtendBuffer, MaximumRefusesGrowthWhole) {
    // Writing 150 grows the buffer to exactly 150. A further 100 would need 250, which is over the
    // 200 maximum, so that write takes nothing and the 150 bytes stay.
    CExtendBuffer buffer(100, 200);
    EXPECT_TRUE(buffer.IsGrowable());
    EXPECT_EQ(buffer.Write(std::string(150, 'a')), 150u);
    EXPECT_EQ(buffer.Capacity(), 150u);
    EXPECT_EQ(buffer.Write(std::string(100, 'b')), 0u);
    EXPECT_EQ(buffer.GetDataSize(), 150u);
}

TEST(ExtendBuffer, ReadPeekConsumePrintfReserve) {
    CExtendBuffer buffer(4, 0);
    // The 9-character result does not fit the initial capacity of 4, so Printf must grow the
    // buffer. It returns the character count.
    EXPECT_EQ(buffer.Printf("%s=%d", "answer", 42), 9);
    EXPECT_EQ(ReadAll(buffer, true), "answer=42");
    // Drops "answer=", which leaves "42".
    EXPECT_EQ(buffer.Consume(7), 7u);
    EXPECT_EQ(ReadAll(buffer), "42");
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    EXPECT_EQ(buffer.Write(nullptr, 3), 0u);
    // The reserved bytes count as data, as GetData shows. With true, a NUL is expected just past
    // them.
    char* at = buffer.Reserve(3, true);
    ASSERT_NE(at, nullptr);
    std::memcpy(at, "xyz", 3);
    size_t size = 0;
    char* data = buffer.GetData(size);
    EXPECT_EQ(std::string(data, size), "xyz");
    EXPECT_EQ(data[3], '\0');
}

TEST(CircularBuffer, WrapsAndKeepsOrder) {
    // With a maximum of 0 the ring is fixed at 8 bytes.
    CCircularBuffer ring(8, 0);
    EXPECT_FALSE(ring.IsGrowable());
    EXPECT_EQ(ring.Write("abcdef", 6), 6u);
    char four[4];
    EXPECT_EQ(ring.Read(four, 4, false), 4u);
    EXPECT_EQ(std::string(four, 4), "abcd");
    // Two bytes, "ef", remain after the read. These 5 bytes wrap past the end, so 7 of the 8 slots
    // are in use.
    EXPECT_EQ(ring.Write("ghijk", 5), 5u);
    EXPECT_EQ(ring.GetDataSize(), 7u);
    EXPECT_EQ(ReadAll(ring, true), "efghijk");
    EXPECT_EQ(ring.GetDataSize(), 7u);
    EXPECT_EQ(ring.Write("0123", 4), 1u);  // a fixed ring takes only what fits
    EXPECT_EQ(ring.Consume(2), 2u);
    // Consume drops "ef", and the accepted '0' follows "ghijk".
    EXPECT_EQ(ReadAll(ring), "ghijk0");
}

TEST(CircularBuffer, EmptyReadsDoNotBlockLaterWrites) {
    CCircularBuffer ring(8, 0);
    char c;
    EXPECT_EQ(ring.Read(&c, 1, false), 0u);
    EXPECT_EQ(ring.Consume(3), 0u);
    EXPECT_EQ(ring.Write("x", 1), 1u);
    // A zero-capacity ring accepts and yields nothing.
    CCircularBuffer none(0, 0);
    EXPECT_EQ(none.Write("x", 1), 0u);
    EXPECT_EQ(none.Read(&c, 1, false), 0u);
}

TEST(CircularBuffer, GrowsAcrossTheWrapInOrder) {
    CCircularBuffer ring(8, 64);
    EXPECT_TRUE(ring.IsGrowable());
    ring.Write("abcdef", 6);
    char skip[4];
    ring.Read(skip, 4, false);
    ring.Write("ghijk", 5);  // wraps
    // The 7 held bytes lie across the wrap. Adding 10 needs 17, so the ring grows to exactly 17
    // and lays the old bytes out in order ahead of the new ones.
    EXPECT_EQ(ring.Write("lmnopqrstu", 10), 10u);
    EXPECT_EQ(ring.Capacity(), 17u);
    EXPECT_EQ(ReadAll(ring), "efghijklmnopqrstu");
    EXPECT_EQ(ring.Printf("%d-%s", 7, "x"), 3);
    EXPECT_EQ(ReadAll(ring), "7-x");
}

// One producer and one consumer move a counting byte stream through a small ring; every byte
// must arrive once and in order.
TEST(CircularBuffer, ProducerAndConsumerOnTwoThreads) {
    // The 64-byte ring is tiny next to 200000 bytes, which forces many full and empty states. The
    // chunk sizes 37 and 29 do not divide 64, so copies straddle the wrap at varying offsets.
    CCircularBuffer ring(64, 0);
    constexpr size_t kTotal = 200000;
    std::thread producer([&] {
        size_t sent = 0;
        unsigned char chunk[37];
        while (sent < kTotal) {
            size_t n = std::min(sizeof chunk, kTotal - sent);
            // Each byte is its stream position mod 256, so the consumer can check order without
            // any shared state.
            for (size_t i = 0; i < n; ++i) chunk[i] = static_cast<unsigned char>((sent + i) & 0xFF);
            size_t written = ring.Write(chunk, n);
            // Write may take only part of a chunk. The next chunk is regenerated from the new
            // position, so nothing is skipped.
            sent += written;
            if (written == 0) std::this_thread::yield();
        }
    });
    size_t received = 0;
    bool ordered = true;
    unsigned char chunk[29];
    while (received < kTotal) {
        size_t n = ring.Read(chunk, sizeof chunk, false);
        for (size_t i = 0; i < n; ++i) ordered &= chunk[i] == ((received + i) & 0xFF);
        received += n;
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(ring.GetDataSize(), 0u);
}

// Four producers append records of their own to one linear buffer; none is torn or lost.
TEST(ExtendBuffer, ConcurrentProducersLoseNothing) {
    // The initial capacity of 16 forces repeated growth while all four threads are writing.
    CExtendBuffer buffer(16, 0);
    std::vector<std::thread> producers;
    for (char id = 'a'; id < 'e'; ++id) {
        producers.emplace_back([&, id] {
            std::string record(8, id);
            for (int i = 0; i < 500; ++i) buffer.Write(record);
        });
    }
    for (auto& t : producers) t.join();
    std::string all = ReadAll(buffer);
    ASSERT_EQ(all.size(), 4u * 500 * 8);
    for (size_t i = 0; i < all.size(); i += 8) {
        // The total size shows that nothing was lost. Each 8-byte slot must be one id repeated, so
        // a record split by another thread's write fails here.
        EXPECT_EQ(all.substr(i, 8), std::string(8, all[i])) << "torn record at " << i;
    }
}

}  // namespace
