// HTTP requests against a loopback server started by each test: result and progress events taken
// from the asynchronous queue, file and buffer targets, headers, and transport failures.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "DsMap_Fixture.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Function/Function_File.h"
#include "Files/Support/Support_Http.h"
#include "LoopbackHttpServer.h"
#include "Platform/Mutex.h"
#include "Platform/PlatformPaths.h"
#include "Files/IO/IO_Limits.h"
#include "host/Host_Http.h"
#include "kit/LoopbackPort.h"
#include "kit/Wait.h"

namespace Http_test {

namespace {

using Event = std::map<std::string, Val>;
// Filled by Capture while AsyncQueue_Drain runs. Finish and the progress polling clear it just
// before each drain, so what a test reads comes from one walk of the queue.
std::vector<Event> s_events;

// Copies async_load (and the header map it names) as each event is delivered.
void Capture(int32_t subtype) {
    Event event;
    event["@subtype"] = R(subtype);
    CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap);
    // An event without a live map is still recorded, holding "@subtype" alone, so the tests'
    // checks on the number of events would notice it.
    if (!map) return s_events.push_back(event);
    map->ForEach([&](DsMapEntry* e) {
        Val v;
        RValue_Copy(&v.v, &e->value);
        // A key without text is stored as "?", so two such keys would share one entry.
        event[RValue_GetText(&e->key) ? RValue_GetText(&e->key) : "?"] = v;
    });
    // The event carries only the index of the header map, so its entries are copied now, during
    // the delivery, and a test can read them without that map still being there.
    if (event.count("response_headers"))
        if (CDsMap* headers = g_DsMaps.Get((int32_t)event["response_headers"].Num()))
            headers->ForEach([&](DsMapEntry* e) {
                Val v;
                RValue_Copy(&v.v, &e->value);
                // The prefix keeps header names apart from the event's own fields: a header called
                // "url" becomes "header:url" and cannot overwrite "url".
                event[std::string("header:") + RValue_GetText(&e->key)] = v;
            });
    s_events.push_back(event);
}

// Gives each test a loopback server, a temporary save directory and Capture as the receiver of
// queue events. A test starts requests, then calls Finish to wait for them and read what was
// delivered. TearDown puts back the deliverer, the limits and the save path, since these outlast
// the fixture object.
class HttpTest : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        Function_File_Init();
        s_events.clear();
        // Kept so that TearDown can put the earlier deliverer back.
        previous = AsyncQueue_SetDeliverer(Capture);
        // A writable array and not a literal, because mkdtemp writes the generated name over the X
        // characters.
        char pattern[] = "/tmp/vantle_http_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        Platform_SetSavePath(root.c_str());
        // Asked for after the save path is set. File names are appended to it directly, as in save
        // + "keep.txt", so it must end with a separator.
        save = Platform_GetSaveDirectory();
    }
    void TearDown() override {
        // The order matters: a response the server is still holding back has to be let go first,
        // or the wait for idle below would last until a time limit ended the transfer.
        server.Release();
        Host_Http_WaitIdle();
        // Several tests lower the limits, and the next test must not start with theirs.
        Host_Http_SetLimits(Host_Http_StandardLimits());
        // Events a test left unread go to Capture here, before the earlier deliverer returns, so
        // they reach neither that one nor the next test.
        AsyncQueue_Drain();
        AsyncQueue_SetDeliverer(previous);
        Platform_SetSavePath(nullptr);
        std::error_code ignored;
        // The overload with an error code reports a failed removal through it and does not throw
        // out of TearDown.
        std::filesystem::remove_all(root, ignored);
        MapGridFixture::TearDown();
    }
    // Waits for every report, then runs one walk of the queue.
    std::vector<Event> Finish() {
        Host_Http_WaitIdle();
        // Drops what earlier drains delivered, so the result holds this walk's events alone.
        s_events.clear();
        AsyncQueue_Drain();
        return s_events;
    }
    // Reads in binary so that the bytes compare exactly. A file that cannot be opened gives an
    // empty string, the same as an empty file.
    std::string Read(const std::string& name) {
        std::ifstream in(save + name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    // As a member it exists before SetUp runs and is destroyed after TearDown, so it can still
    // answer while TearDown waits for transfers to end.
    LoopbackHttpServer server;
    AsyncEventDeliverFn previous = nullptr;
    std::string root, save;
};

TEST_F(HttpTest, GetDeliversItsResultUnderItsId) {
    // Another scheme, or none, is refused in the call itself: the result is -1 and, as the count
    // below shows, no event follows.
    EXPECT_EQ(Call("http_get", {S("ftp://127.0.0.1/hello")}).Num(), -1.0);
    EXPECT_EQ(Call("http_get", {S("127.0.0.1/hello")}).Num(), -1.0);
    EXPECT_EQ(AsyncQueue_Count(), 0);
    double first = Call("http_get", {S(server.Url("/hello").c_str())}).Num();
    double second = Call("http_get", {S(server.Url("/missing").c_str())}).Num();
    ASSERT_GE(first, 0.0);
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 2u);
    // The later request is nearer the head of the list.
    Event& missing = events[0];
    // The queue is walked from the newest request to the oldest, so the first request made comes
    // last.
    Event& hello = events[1];
    EXPECT_EQ(hello["id"].Num(), first);
    EXPECT_EQ(missing["id"].Num(), second);
    EXPECT_EQ(hello["@subtype"].Num(), 62.0);
    EXPECT_EQ(hello["result"].Text(), "hello");
    // Status 0 means the transfer is complete, as against 1 for a progress event and -1 for a
    // failure.
    EXPECT_EQ(hello["status"].Num(), 0.0);
    EXPECT_EQ(hello["http_status"].Num(), 200.0);
    EXPECT_EQ(hello["url"].Text(), server.Url("/hello"));
    // The value itself holds a colon and a space, so the header line must be split at its first
    // colon only.
    EXPECT_EQ(hello["header:X-Test"].Text(), "yes: really");
    // The content length belongs to progress events; the final event has no such entry.
    EXPECT_EQ(hello.count("contentLength"), 0u);
    // A 404 with a body: the body arrived, the code says the rest.
    EXPECT_EQ(missing["status"].Num(), 0.0);
    EXPECT_EQ(missing["http_status"].Num(), 404.0);
    EXPECT_EQ(missing["result"].Text(), std::string(200, 'm'));
    EXPECT_EQ(AsyncQueue_Count(), 0);
}

TEST_F(HttpTest, LargeBodyArrivesWhole) {
    Call("http_get", {S(server.Url("/big").c_str())});
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 1u);
    // With 300000 bytes, a piece that was lost, repeated or out of order would show in this
    // comparison.
    EXPECT_EQ(events[0]["result"].Text(), LoopbackHttpServer::BigBody(300000));
}

TEST_F(HttpTest, ProgressEventsWhileAGetRuns) {
    double id = Call("http_get", {S(server.Url("/slow").c_str())}).Num();
    std::vector<Event> progress;
    // Polls until the first progress event, sleeping 10 ms after each empty drain, so it gives up
    // after about five seconds. Finish cannot be used here: it waits for the transfer to end, and
    // the server holds the rest of this body until Release.
    for (int i = 0; i < 500 && progress.empty(); ++i) {
        s_events.clear();
        AsyncQueue_Drain();
        progress = s_events;
        if (progress.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One drain delivers a single progress event for the request, however many pieces have arrived
    // by then.
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0]["id"].Num(), id);
    EXPECT_EQ(progress[0]["status"].Num(), 1.0);
    // The full size is known from the response headers while the body is still incomplete.
    EXPECT_EQ(progress[0]["contentLength"].Num(), (double)LoopbackHttpServer::kSlowSize);
    EXPECT_GT(progress[0]["sizeDownloaded"].Num(), 0.0);
    EXPECT_EQ(progress[0]["url"].Text(), server.Url("/slow"));
    server.Release();
    std::vector<Event> done = Finish();
    // Only the result is delivered now, with no progress event left beside it.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["status"].Num(), 0.0);
    EXPECT_EQ(done[0]["result"].Text().size(), LoopbackHttpServer::kSlowSize);
}

TEST_F(HttpTest, PostAndCustomRequestSendTheirBodiesAndHeaders) {
    Call("http_post_string", {S(server.Url("/echo").c_str()), S("a=1&b=2")});
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 1u);
    // The server's /echo path answers with the method, a space and the body it received, so the
    // result shows what was sent.
    EXPECT_EQ(events[0]["result"].Text(), "POST a=1&b=2");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_NE(server.Requests()[0].headers.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);

    int32_t headers = (int32_t)Call("ds_map_create").Num();
    Call("ds_map_add", {R(headers), S("X-One"), S("1")});
    // A number becomes a header value through its text form with two decimals, so 2.5 is sent as
    // "2.50".
    Call("ds_map_add", {R(headers), S("X-Number"), R(2.5)});
    // The length given here is wrong on purpose. The body "payload" has 7 bytes, and the check
    // below expects "Content-Length: 7" in spite of the 30 in the map.
    Call("ds_map_add", {R(headers), S("content-length"), R(30)});
    Call("http_request", {S(server.Url("/echo").c_str()), S("PUT"), R(headers), S("payload")});
    events = Finish();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"].Text(), "PUT payload");
    LoopbackHttpServer::Request put = server.Requests().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_NE(put.headers.find("X-One: 1\r\n"), std::string::npos) << put.headers;
    EXPECT_NE(put.headers.find("X-Number: 2.50\r\n"), std::string::npos) << put.headers;
    EXPECT_NE(put.headers.find("Content-Length: 7\r\n"), std::string::npos) << put.headers;

    // Line breaks in a header name or value refuse the request: nothing is queued or sent.
    size_t sent = server.Requests().size();
    // Written out as it stands, this value would end its own line and begin a second header called
    // X-Injected.
    Call("ds_map_add", {R(headers), S("X-Evil"), S("a\r\nX-Injected: 1")});
    EXPECT_EQ(Call("http_request", {S(server.Url("/echo").c_str()), S("GET"), R(headers), R(-1)}).Num(), -1.0);
    EXPECT_EQ(AsyncQueue_Count(), 0);
    EXPECT_EQ(server.Requests().size(), sent);
    // A method that is not a token is refused by the client.
    Call("http_request", {S(server.Url("/echo").c_str()), S("GET /x HTTP/1.1\r\nX:"), R(-1), R(-1)});
    events = Finish();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"].Num(), -1.0);
    EXPECT_EQ(server.Requests().size(), sent);
}

TEST_F(HttpTest, GetFileWritesItsFile) {
    Call("http_get_file", {S(server.Url("/hello").c_str()), S("dl/sub/file.txt")});
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"].Num(), 0.0);
    // The result is the full path of the written file, and the folders dl and sub were created on
    // the way.
    EXPECT_EQ(events[0]["result"].Text(), save + "dl/sub/file.txt");
    EXPECT_EQ(Read("dl/sub/file.txt"), "hello");
    // A name that leads out of the save directory is refused in the call.
    EXPECT_EQ(Call("http_get_file", {S(server.Url("/hello").c_str()), S("../out.txt")}).Num(), -1.0);
}

TEST_F(HttpTest, BufferTargetTakesTheBodyAtItsPosition) {
    LocalBuffer buffer(4, buffer_grow, 1);
    // Moves the position to 2, which is where the body must start.
    buffer.Seek(0, 2);
    // Stands for the reference a request holds on its target. Completion gives it up, so the count
    // is 0 at the end. The buffer lives on the stack, so the test must not return before Finish
    // has waited for the request.
    buffer.m_refCount = 1;
    LoadSave_HttpRequest(server.Url("/hello").c_str(), "GET", "", nullptr, Http_BufferCompletion, nullptr, &buffer, -1);
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 1u);
    // The result is the position after the write: it started at 2 and "hello" has 5 bytes, which
    // makes 7. That is past the initial 4 bytes, so the buffer also had to grow.
    EXPECT_EQ(events[0]["result"].Num(), 7.0);
    EXPECT_EQ(events[0]["sizeDownloaded"].Num(), 5.0);
    EXPECT_EQ(std::string((const char*)buffer.m_data + 2, 5), "hello");
    EXPECT_EQ(buffer.m_refCount, 0);
}

TEST_F(HttpTest, RefusedConnectionIsAFailureThatWritesNothing) {
    // Uses a port that was free when asked for, so the connection is refused and no HTTP response
    // exists.
    const std::string url = "http://127.0.0.1:" + std::to_string(kit::FreePort()) + "/hello";
    // The file already has content, to show that a failed download neither empties nor replaces
    // it.
    std::ofstream(save + "keep.txt", std::ios::binary) << "old";
    LocalBuffer buffer(4, buffer_grow, 1);
    std::memcpy(buffer.m_data, "wxyz", 4);
    buffer.Seek(0, 1);
    buffer.m_refCount = 1;

    double textId = Call("http_get", {S(url.c_str())}).Num();
    Call("http_get_file", {S(url.c_str()), S("keep.txt")});
    LoadSave_HttpRequest(url.c_str(), "GET", "", nullptr, Http_BufferCompletion, nullptr, &buffer, -1);
    std::vector<Event> events;
    // Keeps the failure messages printed during the drain out of the test's own output.
    testing::internal::CaptureStdout();
    events = Finish();
    std::string console = testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 3u);
    for (Event& e : events) {
        EXPECT_EQ(e["status"].Num(), -1.0);
        EXPECT_NE(e["http_status"].Num(), 200.0);
    }
    // The newest request comes first, so index 2 is the text request and index 0 the buffer
    // request.
    Event& text = events[2];
    EXPECT_EQ(text["id"].Num(), textId);
    EXPECT_FALSE(text["result"].Text().empty());  // the reason, not a body
    EXPECT_EQ(Read("keep.txt"), "old");
    EXPECT_EQ(std::string((const char*)buffer.m_data, 4), "wxyz");
    // The position is still the 1 set by Seek, since nothing was written.
    EXPECT_EQ(events[0]["result"].Num(), 1.0);
    // The reference is given up on failure as well as on success.
    EXPECT_EQ(buffer.m_refCount, 0);
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTheLimit) {
    LocalBuffer buffer(4, buffer_grow, 1);
    buffer.Seek(0, 1);
    buffer.m_refCount = 1;
    double text = Call("http_get", {S(server.Url("/redirect").c_str())}).Num();
    LoadSave_HttpRequest(server.Url("/redirect").c_str(), "GET", "", nullptr, Http_BufferCompletion, nullptr, &buffer,
                         -1);
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 2u);
    // The two events are told apart by id, so the checks hold in whichever order they arrive.
    Event& hello = events[0]["id"].Num() == text ? events[0] : events[1];
    Event& intoBuffer = events[0]["id"].Num() == text ? events[1] : events[0];
    EXPECT_EQ(hello["result"].Text(), "hello");
    EXPECT_EQ(hello["http_status"].Num(), 200.0);
    // The event names the address the redirect led to, not the one that was requested.
    EXPECT_EQ(hello["url"].Text(), server.Url("/hello"));
    EXPECT_EQ(intoBuffer["status"].Num(), 0.0);
    EXPECT_EQ(intoBuffer["url"].Text(), server.Url("/hello"));
    EXPECT_EQ(std::string((const char*)buffer.m_data + 1, 5), "hello");
    EXPECT_EQ(buffer.m_refCount, 0);

    // A redirect that never ends stops at the limit with a failure.
    testing::internal::CaptureStdout();
    Call("http_get", {S(server.Url("/loop").c_str())});
    events = Finish();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["status"].Num(), -1.0);
    EXPECT_NE(events[0]["result"].Text().find("redirect"), std::string::npos) << events[0]["result"].Text();
    size_t loops = 0;
    for (const auto& r : server.Requests()) loops += r.path == "/loop";
    // The first request is not a redirect, so a limit of n allows n + 1 requests to reach the
    // server.
    EXPECT_EQ(loops, size_t(IO_HTTP_MAX_REDIRECTS) + 1);
}

// The server holds the /stall body back and this test does not release it, so only a time limit
// can end the transfers. Both a text and a buffer target must then fail without keeping any data.
TEST_F(HttpTest, TimeLimitsEndStalledTransfers) {
    struct Case {
        const char* what;
        int32_t totalSeconds, lowSpeedBytes, lowSpeedSeconds;
        const char* reason;
    };
    // Each case leaves one limit to act. The first allows one second in total with the low-speed
    // values at 0. The second allows 60 seconds in total, so the rule of 100 bytes over one second
    // is reached long before that.
    const Case cases[] = {
        {"overall", 1, 0, 0, "timed out"},
        {"low speed", 60, 100, 1, "too slow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostHttpLimits limits = Host_Http_StandardLimits();
        limits.totalSeconds = c.totalSeconds;
        limits.lowSpeedBytes = c.lowSpeedBytes;
        limits.lowSpeedSeconds = c.lowSpeedSeconds;
        // Set before the requests are made, so that they run under this case's limits.
        Host_Http_SetLimits(limits);
        LocalBuffer buffer(4, buffer_grow, 1);
        std::memcpy(buffer.m_data, "wxyz", 4);
        buffer.m_refCount = 1;
        double text = Call("http_get", {S(server.Url("/stall").c_str())}).Num();
        LoadSave_HttpRequest(server.Url("/stall").c_str(), "GET", "", nullptr, Http_BufferCompletion, nullptr, &buffer,
                             -1);
        testing::internal::CaptureStdout();
        std::vector<Event> events = Finish();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(events.size(), 2u);
        for (Event& e : events) {
            EXPECT_EQ(e["status"].Num(), -1.0);
            if (e["id"].Num() == text) {
                // Only the text request has the reason as its result; the buffer request is
                // checked through its bytes and its reference count.
                EXPECT_NE(e["result"].Text().find(c.reason), std::string::npos) << e["result"].Text();
            }
        }
        EXPECT_EQ(std::string((const char*)buffer.m_data, 4), "wxyz");
        EXPECT_EQ(buffer.m_refCount, 0);
    }
}

// A response past the limits fails with the reason and keeps nothing: a body announced longer than
// the limit fails before any of it is read (the peer here sends ten bytes and then holds the
// connection: read on, the request would end only when the peer gives up, with another reason), a
// longer body at the limit, and headers past their limit.
TEST_F(HttpTest, AResponsePastTheLimitsFailsWithItsReason) {
    HostHttpLimits limits = Host_Http_StandardLimits();
    // Far below the 300000 bytes of /big, which therefore fails on its body, while /many-headers
    // has to fail on the header limit set next.
    limits.maxBodyBytes = 1000;
    limits.maxHeaderBytes = 16384;
    Host_Http_SetLimits(limits);
    const struct {
        const char* path;
        const char* reason;
    } cases[] = {
        {"/announced-huge", "Response too large"},
        {"/big", "Response too large"},
        {"/many-headers", "Response headers too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStdout();
        const double id = Call("http_get", {S(server.Url(c.path).c_str())}).Num();
        std::vector<Event> events = Finish();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0]["id"].Num(), id);
        EXPECT_EQ(events[0]["status"].Num(), -1.0);
        // The comparison is exact, so a transfer that ended for another reason, such as a timeout,
        // would not pass.
        EXPECT_EQ(events[0]["result"].Text(), c.reason);
    }
    // Within the limits the same responses arrive.
    Host_Http_SetLimits(Host_Http_StandardLimits());
    Call("http_get", {S(server.Url("/many-headers").c_str())});
    std::vector<Event> events = Finish();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"].Text(), "hello");
    EXPECT_EQ(events[0]["header:X-Fill"].Text(), std::string(990, 'f'));
}

TEST_F(HttpTest, ConcurrentTransfersAreBounded) {
    HostHttpLimits limits = Host_Http_StandardLimits();
    // Two running and three waiting make five accepted requests, so the sixth of the loop below
    // finds no room.
    limits.maxConcurrent = 2;
    limits.maxWaiting = 3;
    Host_Http_SetLimits(limits);
    // The result is dropped: the call is made so that the peak read at the end covers this test
    // alone.
    Host_Http_TakePeakConcurrency();
    std::vector<double> ids;
    testing::internal::CaptureStdout();
    // A refused request still returns an id, and its failure event carries the same one, which is
    // how it is recognised below.
    for (int i = 0; i < 6; ++i) ids.push_back(Call("http_get", {S(server.Url("/stall").c_str())}).Num());
    // Two transfers reach the server; three wait; the sixth is refused at once.
    kit::WaitFor([&] { return server.Requests().size() >= 2; }, 5, 10);
    // Gives a wrongly started third transfer time to reach the server before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.Requests().size(), 2u);
    server.Release();
    std::vector<Event> events = Finish();
    std::string console = testing::internal::GetCapturedStdout();
    // Once the body is released the three waiting requests run too, which makes five. The refused
    // one never reaches the server, though it does deliver an event, hence six events.
    EXPECT_EQ(server.Requests().size(), 5u);
    EXPECT_EQ(Host_Http_TakePeakConcurrency(), 2);
    ASSERT_EQ(events.size(), 6u);
    for (Event& e : events) {
        bool refused = e["id"].Num() == ids.back();
        EXPECT_EQ(e["status"].Num(), refused ? -1.0 : 0.0);
        EXPECT_EQ(e["result"].Text(), refused ? "Could not start the request" : LoopbackHttpServer::BigBody(100));
    }
    EXPECT_NE(console.find("Could not start the request"), std::string::npos);
}

// Reports of requests made straight through the host's client.
std::atomic<int> s_progressReports{0}, s_lastReports{0}, s_helloAnswers{0};
// These callbacks only count. The counters are atomic so that the test can read them while
// transfers are still reporting.
void CountProgress(int32_t, int64_t, int64_t) { ++s_progressReports; }
void CountFinished(int32_t, int32_t status, const uint8_t* data, int64_t length, const char*, const char*) {
    ++s_lastReports;
    // Builds the string from the given length, so the body need not end in a zero byte.
    if (status == 200 && std::string((const char*)data, size_t(length)) == "hello") ++s_helloAnswers;
}
void CountFailed(int32_t, int32_t, const char*, const char*, const char*) { ++s_lastReports; }

// Ending the requests (as a game's end does): the running transfer stops while its body is held
// back, the waiting ones never start, none of them reports, and a request after it runs as usual.
TEST_F(HttpTest, EndingTheRequestsStopsThemWithoutAReport) {
    HostHttpLimits limits = Host_Http_StandardLimits();
    // With one transfer at a time, the first of the three requests runs and the other two wait.
    limits.maxConcurrent = 1;
    Host_Http_SetLimits(limits);
    // The counters are shared by the whole program, so they start from zero here.
    s_progressReports = s_lastReports = s_helloAnswers = 0;
    const HostHttpCallbacks counting{CountProgress, CountFinished, CountFailed};
    for (int32_t i = 0; i < 3; ++i) {
        HostHttpRequest request;
        request.url = server.Url("/stall");
        request.reportProgress = true;
        request.id = 900 + i;
        ASSERT_TRUE(Host_Http_Start(std::move(request), counting));
    }
    // Progress proves that the first transfer is under way, so the ending below meets one running
    // and two waiting requests.
    ASSERT_TRUE(kit::WaitFor([] { return s_progressReports > 0; }, 10, 10));
    EXPECT_TRUE(Host_Http_EndAll(5000));
    // Taken after the ending has succeeded. The pause and the release that follow give a transfer
    // that had not really stopped the chance to report, which would change this count.
    const int progress = s_progressReports;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.Release();
    Host_Http_WaitIdle();
    EXPECT_EQ(s_lastReports, 0);
    EXPECT_EQ(s_progressReports, progress);
    // Only the first request reached the server; the two waiting ones were dropped before they
    // connected.
    EXPECT_EQ(server.Requests().size(), 1u);

    HostHttpRequest hello;
    hello.url = server.Url("/hello");
    hello.id = 910;
    ASSERT_TRUE(Host_Http_Start(std::move(hello), counting));
    Host_Http_WaitIdle();
    // The single final report belongs to this request, so the three ended ones have still reported
    // nothing.
    EXPECT_EQ(s_lastReports, 1);
    EXPECT_EQ(s_helloAnswers, 1);
}

}  // namespace

}  // namespace Http_test
