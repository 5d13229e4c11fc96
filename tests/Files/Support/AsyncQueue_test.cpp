// The asynchronous event queue: posting order, delivery with async_load, what the walk destroys and
// what it must leave alone, unfinished and receiving entries, and posting from other threads.
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "DsMap_Fixture.h"
#include "Platform/Mutex.h"

namespace AsyncQueue_test {

namespace {

// What the runner's dispatcher saw: the subtype and, read from async_load, the map's "n" value.
struct Delivered {
    int32_t subtype;
    int32_t asyncLoad;
    double n;
};
std::vector<Delivered> g_Delivered;
std::function<void()> g_DuringEvent;

void RecordDelivery(int32_t subtype) {
    double n = -1;
    if (CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap)) {
        RValue key{};
        RValue_InitString(&key, "n");
        if (DsMapEntry* e = map->Find(&key)) n = e->value.val;
        RValue_Free(&key);
    }
    g_Delivered.push_back({subtype, g_AsyncLoadMap, n});
    if (g_DuringEvent) g_DuringEvent();
}

class AsyncQueue : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        g_Delivered.clear();
        g_DuringEvent = nullptr;
        m_previous = AsyncQueue_SetDeliverer(RecordDelivery);
    }
    void TearDown() override {
        AsyncQueue_SetDeliverer(m_previous);
        g_DuringEvent = nullptr;
        MapGridFixture::TearDown();
    }
    static int32_t EventMap(double n) { return DsMap_Build(1, "n", n, (const char*)nullptr); }
    static int32_t LiveMaps() { return DsMap_GetUsage(nullptr, nullptr); }

private:
    AsyncEventDeliverFn m_previous = nullptr;
};

TEST_F(AsyncQueue, EventsAreDeliveredInPostingOrderAndTheirMapsFreed) {
    int32_t first = EventMap(1), second = EventMap(2);
    PostAsyncEvent(first, 70);
    PostAsyncEvent(second, 63);
    EXPECT_EQ(AsyncQueue_Count(), 2);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[0].subtype, 70);
    EXPECT_EQ(g_Delivered[0].asyncLoad, first);
    EXPECT_EQ(g_Delivered[0].n, 1);
    EXPECT_EQ(g_Delivered[1].subtype, 63);
    EXPECT_EQ(g_Delivered[1].n, 2);
    EXPECT_EQ(g_AsyncLoadMap, -1);
    EXPECT_EQ(AsyncQueue_Count(), 0);
    // The event maps and every entry's header map are gone.
    EXPECT_EQ(LiveMaps(), 0);
    AsyncQueue_Drain();
    EXPECT_EQ(g_Delivered.size(), 2u);
}

TEST_F(AsyncQueue, EntriesOwnAHeaderMapAndUniqueIds) {
    HTTP_REQ_CONTEXT* a = PostAsyncEvent(EventMap(1), 70);
    HTTP_REQ_CONTEXT* b = PostAsyncEvent(-1, 70);
    EXPECT_NE(a->id, b->id);
    EXPECT_EQ(b->id, a->id + 1);
    EXPECT_NE(DsMap_GetByIndex(a->headerMap), nullptr);
    EXPECT_EQ(DsMap_GetByIndex(a->headerMap)->Size(), 0);
    EXPECT_EQ(a->status.load(), HTTP_STATUS_FINISHED);
    EXPECT_EQ(a->httpStatus, 200);
    AsyncQueue_Drain();
    EXPECT_EQ(LiveMaps(), 0);
}

TEST_F(AsyncQueue, UnfinishedEntriesStayAndEventsBehindThemStillArrive) {
    // An HTTP-style request, newest first and not finished.
    auto* request = new HTTP_REQ_CONTEXT("http://127.0.0.1/x", 16, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(request->receive[0], 0xFF);
    PostAsyncEvent(EventMap(5), 72);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 1u);
    EXPECT_EQ(g_Delivered[0].subtype, 72);
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_EQ(g_pHttpRequests, request);
    // Finished later: its completion has no map, so async_load stays -1 in its event.
    request->completion = [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; };
    request->SetStatus(HTTP_STATUS_FINISHED);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[1].subtype, 62);
    EXPECT_EQ(g_Delivered[1].asyncLoad, -1);
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

TEST_F(AsyncQueue, ReceivingEntriesGetAProgressEventOnEveryWalk) {
    auto* request = new HTTP_REQ_CONTEXT("http://127.0.0.1/big", 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; }, nullptr,
                                         nullptr, false);
    request->contentLength = 100;
    request->received = 40;
    request->SetStatus(HTTP_STATUS_RECEIVING);
    std::vector<std::string> urls;
    g_DuringEvent = [&urls] {
        CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap);
        ASSERT_NE(map, nullptr);
        RValue key{};
        RValue_InitString(&key, "url");
        urls.push_back(RValue_GetText(&map->Find(&key)->value));
        RValue_Free(&key);
        EXPECT_EQ(map->Size(), 5);
    };
    AsyncQueue_Drain();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[0].subtype, 62);
    EXPECT_EQ(urls[1], "http://127.0.0.1/big");
    EXPECT_EQ(LiveMaps(), 1);  // the progress maps are gone; the request's header map stays
    EXPECT_EQ(AsyncQueue_Count(), 1);
}

TEST_F(AsyncQueue, SubtypesOutsideTheAsynchronousRangeAreNotDeliveredButStillFreed) {
    for (int32_t subtype : {59, 65, 76, -1}) PostAsyncEvent(EventMap(subtype), subtype);
    PostAsyncEvent(EventMap(60), 60);
    PostAsyncEvent(EventMap(75), 75);
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[0].subtype, 60);
    EXPECT_EQ(g_Delivered[1].subtype, 75);
    EXPECT_EQ(LiveMaps(), 0);
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

TEST_F(AsyncQueue, AnIndexWithoutALiveMapIsDeliveredAndThenPassedOverSilently) {
    PostAsyncEvent(40, 70);  // as event_perform_async may post
    int32_t reused = EventMap(9);
    PostAsyncEvent(reused, 70);
    Call("ds_map_destroy", {R(reused)});  // the script destroys the posted map before the walk ...
    int32_t later = EventMap(10);         // ... and a new map takes its slot
    ASSERT_EQ(later, reused);
    AsyncQueue_Drain();  // must not raise "Data structure with index does not exist."
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[0].asyncLoad, 40);
    EXPECT_EQ(g_Delivered[1].asyncLoad, reused);
    // The map made after posting is not the event's: it survives the walk.
    EXPECT_NE(DsMap_GetByIndex(later), nullptr);
}

TEST_F(AsyncQueue, AMapThatReplacesAsyncLoadDuringTheEventSurvives) {
    int32_t posted = EventMap(1);
    PostAsyncEvent(posted, 70);
    int32_t replacement = -1;
    g_DuringEvent = [&] {
        Call("ds_map_destroy", {R(g_AsyncLoadMap)});
        replacement = (int32_t)Call("ds_map_create").Num();
    };
    AsyncQueue_Drain();
    ASSERT_EQ(replacement, posted);  // the slot was reused
    EXPECT_NE(DsMap_GetByIndex(replacement), nullptr);
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

TEST_F(AsyncQueue, AnEventPostedDuringAnEventArrivesInTheSameWalk) {
    PostAsyncEvent(EventMap(1), 70);
    g_DuringEvent = [] {
        if (g_Delivered.size() == 1) PostAsyncEvent(DsMap_Build(1, "n", 2.0, (const char*)nullptr), 70);
    };
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(g_Delivered[1].n, 2);
    EXPECT_EQ(LiveMaps(), 0);
}

TEST_F(AsyncQueue, ARaisingEventStillFreesItsEntryAndMap) {
    PostAsyncEvent(EventMap(1), 70);
    PostAsyncEvent(EventMap(2), 70);
    g_DuringEvent = [] {
        if (g_Delivered.size() == 1) Error_Report("boom");
    };
    EXPECT_RAISES(AsyncQueue_Drain(), "boom");
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_EQ(g_AsyncLoadMap, -1);
    AsyncQueue_Drain();
    EXPECT_EQ(g_Delivered.size(), 2u);
    EXPECT_EQ(LiveMaps(), 0);
}

// Producers on other threads build maps and post events while the main thread walks the list every
// "frame": every event arrives once, each thread's events in the order that thread posted them.
TEST_F(AsyncQueue, EventsPostedFromOtherThreadsArriveOnceAndInOrder) {
    constexpr int kThreads = 4, kEach = 150;
    std::atomic<int> done{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        producers.emplace_back([t, &done] {
            for (int i = 0; i < kEach; ++i) {
                int32_t map = DsMap_Build(1, "n", (double)(t * 1000 + i), (const char*)nullptr);
                PostAsyncEvent(map, 68);
            }
            ++done;
        });
    }
    while (done.load() < kThreads) AsyncQueue_Drain();
    for (std::thread& p : producers) p.join();
    AsyncQueue_Drain();
    ASSERT_EQ(g_Delivered.size(), (size_t)(kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const Delivered& d : g_Delivered) {
        int t = (int)d.n / 1000, i = (int)d.n % 1000;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]) << "thread " << t;
        next[t] = i + 1;
    }
    EXPECT_EQ(LiveMaps(), 0);
}

}  // namespace

}  // namespace AsyncQueue_test
