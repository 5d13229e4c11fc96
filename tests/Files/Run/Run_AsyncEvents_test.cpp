// Asynchronous events reaching a kit-built game: results posted to the queue run the object types'
// asynchronous events in posting order with their maps as async_load (gone afterwards), subtype 65
// never runs, results posted by an event arrive in the same walk, skipped instances get nothing, and
// a download in progress reports its byte counts every step.
#include <gtest/gtest.h>

#include "../Motion/InstanceGameUtil.h"
#include "Files/Run/Run_AsyncEvents.h"
#include "Files/Support/Support_AsyncQueue.h"
#include "Files/Support/Support_DsMap.h"
#include "Files/Support/Support_Registry.h"

namespace Run_AsyncEvents_test {

namespace {

using instgame::g_Probes;

// post_async(n, subtype): queues a result whose map holds "n".
void PostFromScript(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The key and value pairs end at a null key, cast so that it is passed as a character pointer.
    // Argument 0 becomes the map's "n" and argument 1 the subtype.
    PostAsyncEvent(DsMap_Build(1, "n", PZGR(args, 0), (const char*)nullptr), PZGI32(args, 1));
    RValue_SetUndefined(result);
}

// probe(tag, async_load, async_load[? key]) for the key given; the tag tells the events apart.
std::string ProbeMap(const char* key, int tag) {
    // Each run records three probes: the tag, the map's id and the value under the key. Arguments
    // are pushed last first, so the key goes on the stack before async_load for ds_map_find_value.
    // Deliveries relies on this group of three.
    return "push.d " + std::to_string(tag) + "\nconv.d.v\ncall.i probe, 1\npopz.v\n"
           "push.v self.async_load\ncall.i probe, 1\npopz.v\n"
           "push.s \"" + std::string(key) + "\"\nconv.s.v\npush.v self.async_load\ncall.i ds_map_find_value, 2\ncall.i probe, 1\npopz.v\n";
}

class AsyncEventsTest : public instgame::InstanceGame {
protected:
    // The queue is emptied before the base teardown, because a test may end with a result still
    // queued, as the unfinished download does.
    void TearDown() override {
        AsyncQueue_Clear();
        instgame::InstanceGame::TearDown();
    }
    void LoadWithPoster() {
        // Both functions are registered in the callback passed to Load, as the events' code calls
        // them by name.
        ASSERT_TRUE(Load(package, [] {
            instgame::RegisterProbe();
            Function_Register("post_async", PostFromScript, 2);
        })) << Code_LastLoadError();
        ObjectLists_Rebuild();
    }
    // The double parameter turns a literal such as EventMap(1) into a real before it enters the
    // argument list.
    static int32_t EventMap(double n) { return DsMap_Build(1, "n", n, (const char*)nullptr); }
    // (event number, n) of each delivery the probes saw.
    static std::vector<std::pair<double, double>> Deliveries() {
        std::vector<std::pair<double, double>> out;
        // Reads the groups ProbeMap leaves and skips the map id in the middle: probes 68, id, 1
        // give the pair (68, 1). An incomplete last group is dropped.
        for (size_t k = 0; k + 3 <= g_Probes.size(); k += 3) out.push_back({g_Probes[k].value, g_Probes[k + 2].value});
        return out;
    }
};

TEST_F(AsyncEventsTest, ResultsArriveInPostingOrderWithTheirMaps) {
    AddObject("o_net", {{EVENT_OTHER, ASYNC_EVENT_NETWORKING, ProbeMap("n", 68)}});
    AddObject("o_files", {{EVENT_OTHER, ASYNC_EVENT_SAVE_LOAD, ProbeMap("n", 72)}, {EVENT_OTHER, ASYNC_EVENT_NEVER, ProbeMap("n", 65)}});
    LoadGame();
    Make(0);
    Make(1);
    const int32_t first = EventMap(1);
    PostAsyncEvent(first, ASYNC_EVENT_NETWORKING);
    PostAsyncEvent(EventMap(2), ASYNC_EVENT_SAVE_LOAD);
    // o_files does have an event for this subtype, so the missing (65, 3) below shows that the
    // walk refuses it. The usage count of 0 at the end shows that its map is freed all the same.
    PostAsyncEvent(EventMap(3), ASYNC_EVENT_NEVER);
    PostAsyncEvent(EventMap(4), ASYNC_EVENT_NETWORKING);
    Run_AsyncHTTP();
    EXPECT_EQ(Deliveries(), (std::vector<std::pair<double, double>>{{68, 1}, {72, 2}, {68, 4}}));
    ASSERT_GE(g_Probes.size(), 2u);
    EXPECT_EQ(g_Probes[1].value, first) << "async_load names the posted map";
    EXPECT_EQ(g_AsyncLoadMap, -1);
    EXPECT_EQ(DsMap_GetByIndex(first), nullptr) << "the map is gone after its event";
    EXPECT_EQ(AsyncQueue_Count(), 0);
    EXPECT_EQ(DsMap_GetUsage(nullptr, nullptr), 0);
}

TEST_F(AsyncEventsTest, EveryInstanceOfEveryObjectWithTheEventRunsIt) {
    AddObject("o_parent", {{EVENT_OTHER, ASYNC_EVENT_SYSTEM, "push.v self.id\ncall.i probe, 1\npopz.v\n"}});
    AddObject("o_child", {});
    package.objects[1].parent = 0;
    AddObject("o_deaf", {});
    LoadGame();
    CInstance* a = Make(0);
    CInstance* b = Make(1);
    CInstance* gone = Make(0);
    CInstance* asleep = Make(1);
    Make(2);
    // The flags are set directly after creation, so both instances have the event through their
    // object types and only the flags keep them out.
    gone->instFlags |= INSTFLAG_DESTROYED;
    asleep->instFlags |= INSTFLAG_DEACTIVATED;
    PostAsyncEvent(EventMap(0), ASYNC_EVENT_SYSTEM);
    Run_AsyncHTTP();
    // One posted result gives two values: a runs the event of its own object, b the one inherited
    // from o_parent.
    EXPECT_EQ(Values(), (std::vector<double>{double(a->id), double(b->id)}));
}

TEST_F(AsyncEventsTest, AResultPostedByAnEventArrivesInTheSameWalk) {
    AddObject("o_chain", {{EVENT_OTHER, ASYNC_EVENT_DIALOG,
                           ProbeMap("n", 63) + "push.d 70\nconv.d.v\npush.d 9\nconv.d.v\ncall.i post_async, 2\npopz.v\n"},
                          {EVENT_OTHER, ASYNC_EVENT_SOCIAL, ProbeMap("n", 70)}});
    LoadWithPoster();
    Make(0);
    PostAsyncEvent(EventMap(1), ASYNC_EVENT_SOCIAL);
    PostAsyncEvent(EventMap(2), ASYNC_EVENT_DIALOG);  // its event posts (9, social)
    Run_AsyncHTTP();
    // A single walk gives all three: the event for 63 posts n = 9 while it runs, and that result
    // comes last.
    EXPECT_EQ(Deliveries(), (std::vector<std::pair<double, double>>{{70, 1}, {63, 2}, {70, 9}}));
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

TEST_F(AsyncEventsTest, ADownloadInProgressReportsEveryStep) {
    AddObject("o_http", {{EVENT_OTHER, ASYNC_EVENT_HTTP_KIND, ProbeMap("status", 62) +
                                                               "push.s \"sizeDownloaded\"\nconv.s.v\npush.v self.async_load\n"
                                                               "call.i ds_map_find_value, 2\ncall.i probe, 1\npopz.v\n"}});
    LoadGame();
    Make(0);
    // The test sets length, status and received bytes by hand, and the callback returns the
    // subtype 62. Nothing here posts the request, yet the walk finds it.
    auto* request = new HTTP_REQ_CONTEXT("http://127.0.0.1/big", 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; },
                                         nullptr, nullptr, false);
    request->contentLength = 100;
    request->SetStatus(HTTP_STATUS_RECEIVING);
    for (int32_t received : {10, 60}) {
        request->received = received;
        Run_AsyncHTTP();
    }
    // Each step records four probes, the usual three and sizeDownloaded, so the byte counts are at
    // 3 and 7.
    ASSERT_EQ(g_Probes.size(), 8u);
    EXPECT_EQ(g_Probes[2].value, 1);  // "status" 1 while receiving
    EXPECT_EQ(g_Probes[3].value, 10);
    EXPECT_EQ(g_Probes[7].value, 60);
    EXPECT_EQ(AsyncQueue_Count(), 1);
    EXPECT_EQ(DsMap_GetUsage(nullptr, nullptr), 1) << "only the request's header map is left";
}

TEST_F(AsyncEventsTest, SubtypesHaveTheirNames) {
    // 59 and 76 lie just outside the range, while 64 and 65 lie inside it without a name.
    const struct {
        int32_t subtype;
        const char* name;
    } cases[] = {{60, "Image Loaded"}, {62, "HTTP"}, {64, "<unknown>"}, {65, "<unknown>"}, {72, "Save-Load"},
                 {75, "System Event"}, {76, "<unknown>"}, {59, "<unknown>"}};
    for (const auto& c : cases) EXPECT_STREQ(AsyncEvent_Name(c.subtype), c.name) << c.subtype;
    EXPECT_STREQ(Event_Name(EVENT_OTHER, 68), "Async Event: Networking");
    // Outside 60 to 75, and 65, nothing runs.
    AddObject("o_any", {{EVENT_OTHER, 65, "push.d 1\nconv.d.v\ncall.i probe, 1\npopz.v\n"},
                        {EVENT_OTHER, 76, "push.d 1\nconv.d.v\ncall.i probe, 1\npopz.v\n"}});
    LoadGame();
    Make(0);
    // Called directly, without the queue, so the handler itself must refuse subtypes that o_any
    // has events for.
    HandleAsyncEvent(65);
    HandleAsyncEvent(76);
    EXPECT_TRUE(g_Probes.empty());
}

}  // namespace

}  // namespace Run_AsyncEvents_test
