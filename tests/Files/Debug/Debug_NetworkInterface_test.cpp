// The debugger link over real loopback sockets: a test client logs in, sends command packets and
// reads the answers while the test drives the link's tick (every wait bounded). Breakpoints,
// conditions, watches and steps run on code records of a small package; the graphics answers on a
// real GL context.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../Code/VM_TestSupport.h"
#include "DebugLinkTesting.h"
#include "DebugPeer.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/VM_Break.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/Code_Debug.h"
#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_DsGrid.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics_API/CommonOpenGL/GLTestContext.h"
#include "Files/Networking/pzSocket.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/OutputChannel.h"
#include "Platform/ScriptArray.h"
#include "Platform/Timing.h"
#include "Files/Option/Option_Main.h"
#include "kit/LoopbackPort.h"
#include "kit/RuntimeState.h"
#include "kit/Wait.h"

namespace Debug_NetworkInterface_test {

namespace {

using netpeer::Bytes;
using netpeer::Peer;

using debugpeer::Expression;
using debugpeer::In;
using debugpeer::Out;
using debugpeer::Packet;

class DebugLink : public ::testing::Test {
protected:
    void SetUp() override {
        kit::ResetErrorState();
        Debug_ResetLink();
        savedHeader = g_GameHeader;
        g_GameHeader.newFormat = true;
        g_GameHeader.debugDisabled = false;
        port = netpeer::FreePort();
        ASSERT_GT(port, 0);
        ASSERT_TRUE(DebugServer_Start(port));
    }
    void TearDown() override {
        Debug_ResetLink();
        g_GameHeader = savedHeader;
        kit::ResetErrorState();
    }

    // Polls the link a few times, as frames would.
    void Tick(int times = 3) {
        for (int i = 0; i < times; ++i) Debug_Tick();
    }

    Peer Attach() {
        Peer p = Peer::Connect(port);
        EXPECT_TRUE(p.Ok());
        Tick();
        EXPECT_EQ(p.Receive(net::kGreetingSize, 2000), Bytes(net::kGreeting, net::kGreeting + net::kGreetingSize));
        p.Send(netpeer::Words({net::kClientProofWord1, net::kClientProofWord2, uint32_t(net::kClientProofSize),
                               net::kClientProofWord4}));
        Tick();
        EXPECT_EQ(p.Receive(net::kServerProofSize, 2000).size(), size_t(net::kServerProofSize));
        EXPECT_TRUE(Debug_IsConnected());
        return p;
    }

    // `count` bytes on the debugger's side while frames go on: what the socket could not take at
    // once goes out with later ticks, as it does in a game. Fewer when ticks stopped bringing any.
    Bytes ReceiveTicking(Peer& p, size_t count) {
        Bytes out;
        int idle = 0;
        while (out.size() < count && idle < 400) {
            Debug_Tick();
            const Bytes got = p.Receive(count - out.size(), 5);
            idle = got.empty() ? idle + 1 : 0;
            out.insert(out.end(), got.begin(), got.end());
        }
        return out;
    }
    // One answer packet: its header words checked, the payload after them.
    In Answer(Peer& p, uint32_t command) {
        Tick();
        Bytes head = ReceiveTicking(p, 12);
        EXPECT_EQ(head.size(), 12u);
        if (head.size() < 12) return {};
        EXPECT_EQ(net::GetU32(head.data()), net::kDebugMagic);
        EXPECT_EQ(net::GetU32(head.data() + 8), command);
        const uint32_t length = net::GetU32(head.data() + 4);
        EXPECT_GE(length, 12u);
        return In{ReceiveTicking(p, length - 12)};
    }
    In Request(Peer& p, uint32_t command, const Bytes& parameters = {}) {
        p.Send(Packet(command, parameters));
        return Answer(p, command);
    }
    // Nothing comes back within a short while.
    bool Silent(Peer& p) {
        Tick();
        return p.Receive(1, 200).empty();
    }

    // A batch of `subs` requests for the first 1,024 bytes of a buffer: a large answer.
    static Bytes BufferBatch(int32_t buffer, uint32_t subs) {
        Out batch;
        batch.U32(subs);
        for (uint32_t i = 0; i < subs; ++i) batch.U32(16).U32(1).U32(uint32_t(buffer)).U32(0);
        return Packet(19, batch.b);
    }

    int32_t port = 0;
    GameHeader savedHeader{};
};

// A pause taken with no debugger to resume it (a packet handed to the link directly) ends with the
// link: a later link, or case, does not start paused.
TEST_F(DebugLink, AResetLinkResumesAPausedGame) {
    const Bytes pause = Packet(3);
    ProcessDebugPacket(nullptr, nullptr, pause.data(), int32_t(pause.size()));
    ASSERT_TRUE(Debug_IsPaused());
    Debug_ResetLink();
    EXPECT_FALSE(Debug_IsPaused());
    ASSERT_TRUE(DebugServer_Start(port));
    Peer p = Attach();
    EXPECT_EQ(Request(p, 1, Out().U32(9).U32(0).b).U32(), 0u) << "a status after the reset says paused";
}

TEST_F(DebugLink, AcknowledgeUnknownCommandsAndAnEmptyBatch) {
    Peer p = Attach();
    p.Send(Packet(15));
    Tick();
    EXPECT_EQ(p.Receive(64, 500), netpeer::Words({net::kDebugMagic, 16, 15, 0xFFFFFFFFu}));
    for (uint32_t command : {5u, 22u, 0u, 0xFFFFFFFFu}) {
        p.Send(Packet(command));
        EXPECT_TRUE(Silent(p)) << command;
    }
    In batch = Request(p, 19, Out().U32(0).b);
    EXPECT_EQ(batch.b, netpeer::Words({0}));
    // An unknown sub-command inside a batch is named and adds nothing.
    In mixed = Request(p, 19, Out().U32(2).U32(99).U32(15).b);
    EXPECT_EQ(mixed.b, netpeer::Words({2, 99, 15, 0xFFFFFFFFu}));
    // A batch announcing more than it holds answers what it holds.
    In lying = Request(p, 19, Out().U32(1000000).U32(15).b);
    EXPECT_EQ(lying.b, netpeer::Words({1, 15, 0xFFFFFFFFu}));
}

TEST_F(DebugLink, ASecondDebuggerIsRefusedAndQuitEndsTheServerOnceTheDebuggerWent) {
    Peer p = Attach();
    Peer second = Peer::Connect(port);
    Tick();
    EXPECT_EQ(second.Receive(net::kRefusalSize, 2000), netpeer::Text(net::kRefusal));
    p.Send(Packet(20));
    Tick();
    EXPECT_TRUE(DebugServer_Exists()) << "the server stays while the debugger is attached";
    p.Close();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50 && DebugServer_Exists(); ++i) Tick(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(DebugServer_Exists());
    EXPECT_NE(out.find("Killing debug server"), std::string::npos) << out;
    EXPECT_FALSE(Debug_IsConnected());
}

TEST_F(DebugLink, TheServerListensOnLoopbackAndGivesUpAfterFiveBusyPorts) {
    Debug_ResetLink();
    // Five listeners on consecutive ports, found free together.
    std::vector<Peer> busy;
    int32_t first = 0;
    for (int attempt = 0; attempt < 20 && busy.size() < 5; ++attempt) {
        busy.clear();
        first = netpeer::FreePort();
        for (int32_t k = 0; k < 5; ++k) {
            Peer l = Peer::Listen(first + k);
            if (!l.Ok()) break;
            busy.push_back(std::move(l));
        }
    }
    ASSERT_EQ(busy.size(), 5u);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DebugServer_Start(first));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[DbgServer]Failed"), std::string::npos) << out;
    EXPECT_FALSE(DebugServer_Exists());
    Debug_Tick();  // nothing to poll: the game runs on

    busy.pop_back();  // the fifth port is free again
    EXPECT_TRUE(DebugServer_Start(first));
    EXPECT_EQ(DebugServer_Port(), first + 4);
}

TEST_F(DebugLink, TheDebugInformationFileOrZero) {
    Peer p = Attach();
    p.Send(Packet(21));
    Tick();
    EXPECT_EQ(p.Receive(64, 500), netpeer::Words({net::kDebugMagic, 12, 0}));
    const Bytes file = {'P', 'Z', 'D', 0, 1, 2, 3};
    Debug_SetInfoFile(file.data(), int32_t(file.size()));
    p.Send(Packet(21));
    Tick();
    EXPECT_EQ(p.Receive(64, 500), netpeer::Concat({netpeer::Words({net::kDebugMagic, 8 + uint32_t(file.size())}), file}));
}

TEST_F(DebugLink, StatusSendsTheCaptureMessagesAndTheProfilerBlock) {
    Peer p = Attach();
    for (int i = 0; i < 4097; ++i) Debug_QueueMessage(1, "message");
    EXPECT_EQ(Debug_QueuedMessageCount(), 4096);
    In status = Request(p, 1, Out().U32(77).U32(0).b);
    EXPECT_EQ(status.U32(), 0u);   // not paused
    EXPECT_EQ(status.U32(), 77u);  // the tag
    const uint32_t samples = status.U32();
    EXPECT_LE(samples, 128u);
    status.at += 4 * samples + 4;  // the samples, the frames of the last second
    status.U32();                  // memory in use
    status.U64();                  // pool free
    EXPECT_EQ(status.U16(), 4096);
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(status.U16(), 1);
        ASSERT_EQ(status.Str(), "message");
    }
    EXPECT_EQ(status.U32(), 1u);  // the captured output: "" (its NUL)
    EXPECT_EQ(status.b.at(status.at++), 0);
    EXPECT_LT(status.at, status.b.size()) << "the profiler's block follows";
    EXPECT_EQ(Debug_QueuedMessageCount(), 0);
    // A message longer than the queue keeps is cut to 511 characters.
    Debug_QueueMessage(2, std::string(900, 'x').c_str());
    In again = Request(p, 1, Out().U32(1).U32(0).b);
    again.at = 8;
    again.at += 4 * again.U32() + 4 + 4 + 8;
    EXPECT_EQ(again.U16(), 1);
    EXPECT_EQ(again.U16(), 2);
    EXPECT_EQ(again.Str(), std::string(511, 'x'));
}

TEST_F(DebugLink, BufferChunksAndAbsentBuffersAndSurfaces) {
    Peer p = Attach();
    const int32_t id = Buffer_Create(2500, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    IBuffer* buffer = Buffer_Get(id);
    for (int32_t i = 0; i < 2500; ++i) buffer->m_data[i] = uint8_t(i);
    In answer = Request(p, 16, Out().U32(3).U32(uint32_t(id)).U32(5).U32(0xFFFFFFFFu).U32(0).U32(uint32_t(id)).U32(0xFFFFFFFFu).b);
    EXPECT_EQ(answer.U32(), 3u);
    EXPECT_EQ(answer.U32(), uint32_t(id));
    EXPECT_EQ(answer.U32(), 2500u);
    answer.U32(), answer.U32(), answer.U32();  // type, alignment, position
    EXPECT_EQ(answer.U32(), 2048u);
    EXPECT_EQ(answer.U32(), 452u);
    EXPECT_EQ(answer.b.at(answer.at), uint8_t(2048));
    answer.at += 452;
    EXPECT_EQ(answer.U32(), 0xFFFFFFFFu);  // buffer -1
    EXPECT_EQ(answer.U32(), 0xFFFFFFFFu);
    // Chunk 2^32 - 1: chunk x 1024 taken in 64 bits, past the end: the last chunk.
    EXPECT_EQ(answer.U32(), uint32_t(id));
    answer.at += 16;
    EXPECT_EQ(answer.U32(), 2048u);
    EXPECT_EQ(answer.U32(), 452u);
    Buffer_Free(id);

    In image = Request(p, 18, Out().U32(1).U32(12345).U32(0).b);
    EXPECT_EQ(image.b, netpeer::Words({1, 0xFFFFFFFFu}));
    In missing = Request(p, 7, Out().U32(1).U32(987654).b);
    EXPECT_EQ(missing.b, netpeer::Words({1, 987654, 0}));
    In object = Request(p, 8, Out().U32(1).U64(0x1234567890ull).b);
    EXPECT_EQ(object.b, netpeer::Concat({netpeer::Words({1}), Out().U64(0x1234567890ull).U32(0).b}));
}

// Grid columns through the link (sub-command 13, kind 5): each item echoes kind, id and start, then
// the grid's width and height, how many columns follow, and the cells of each column from top to
// bottom as values. A column past the right edge sends the size and no cells; a grid that is not
// there sends 0xFFFFFFFF alone.
TEST_F(DebugLink, AGridColumnComesTopToBottomAfterTheGridsSize) {
    Peer p = Attach();
    auto* grid = new CDsGrid(4, 3);
    for (int32_t x = 0; x < 4; ++x)
        for (int32_t y = 0; y < 3; ++y) {
            RValue cell = {};
            RValue_SetReal(&cell, 10 * x + y);
            grid->Apply(DS_OP_SET, x, y, &cell);
        }
    const int32_t id = g_DsGrids.Add(grid);
    const uint32_t missing = uint32_t(id) + 50;
    In answer = Request(p, 13, Out().U32(3).U32(5).U32(uint32_t(id)).U32(2).U32(5).U32(uint32_t(id)).U32(4)
                                   .U32(5).U32(missing).U32(1).b);
    EXPECT_EQ(answer.U32(), 3u);
    EXPECT_EQ(answer.U32(), 5u);
    EXPECT_EQ(answer.U32(), uint32_t(id));
    EXPECT_EQ(answer.U32(), 2u);
    EXPECT_EQ(answer.U32(), 4u);  // width
    EXPECT_EQ(answer.U32(), 3u);  // height
    EXPECT_EQ(answer.U32(), 1u);  // one column
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(answer.U32(), uint32_t(KIND_REAL)) << "cell " << y;
        EXPECT_EQ(answer.F64(), 20.0 + y) << "cell " << y;
    }
    // Then the column past the edge and the missing grid, and nothing after them.
    EXPECT_EQ(Bytes(answer.b.begin() + long(answer.at), answer.b.end()),
              netpeer::Words({5, uint32_t(id), 4, 4, 3, 0, 5, missing, 1, 0xFFFFFFFFu}));
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(id));
}

// A negative first column asks for the whole grid: all its columns while it has at most 400 cells,
// none beyond (the size still comes); the echoed start is 0.
TEST_F(DebugLink, AWholeGridComesWhileItIsSmallAndNotBeyond) {
    Peer p = Attach();
    auto* small = new CDsGrid(30, 10);
    auto* large = new CDsGrid(30, 20);
    RValue cell = {};
    RValue_SetReal(&cell, 7);
    small->Apply(DS_OP_SET, 29, 9, &cell);
    const int32_t smallId = g_DsGrids.Add(small), largeId = g_DsGrids.Add(large);
    In answer = Request(p, 13, Out().U32(2).U32(5).U32(uint32_t(smallId)).U32(0xFFFFFFFFu).U32(5)
                                   .U32(uint32_t(largeId)).U32(0x80000000u).b);
    EXPECT_EQ(answer.U32(), 2u);
    EXPECT_EQ(netpeer::Words({answer.U32(), answer.U32(), answer.U32(), answer.U32(), answer.U32(), answer.U32()}),
              netpeer::Words({5, uint32_t(smallId), 0, 30, 10, 30}));
    for (int32_t k = 0; k < 300; ++k) {
        ASSERT_EQ(answer.U32(), uint32_t(KIND_REAL)) << "cell " << k;
        ASSERT_EQ(answer.F64(), k == 299 ? 7.0 : 0.0) << "cell " << k << " (column " << k / 10 << ", row " << k % 10 << ")";
    }
    EXPECT_EQ(Bytes(answer.b.begin() + long(answer.at), answer.b.end()),
              netpeer::Words({5, uint32_t(largeId), 0, 30, 20, 0}));
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(smallId));
    Ds_Dispose(DS_KIND_GRID, g_DsGrids.Detach(largeId));
}

// A legal packet asking for millions of items: a 64 MB batch of ~4M buffer-chunk requests (and a
// plain buffer request of ~4M entries) would want an answer of gigabytes. The answer stops before
// it would be larger than one packet may be; its count says how many were answered and the rest is
// logged.
TEST_F(DebugLink, AnAnswerToMillionsOfItemsStopsAtItsBoundAndLogsTheRest) {
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    constexpr int64_t kBound = int64_t(net::kPacketLimit);
    struct Case {
        const char* name;
        uint32_t command, perItem;
    };
    for (const Case& c : {Case{"a batch of buffer requests", 19, 16}, Case{"a buffer request", 16, 8}}) {
        SCOPED_TRACE(c.name);
        // Fills the packet to its limit: header, count, then the items written straight in.
        const uint32_t items = uint32_t((net::kPacketLimit - 20) / c.perItem);
        Bytes packet(16 + 4 + size_t(items) * c.perItem);
        const uint32_t head[] = {net::kDebugMagic, net::kDebugHeaderSize, uint32_t(packet.size()), c.command, items};
        memcpy(packet.data(), head, sizeof head);
        uint8_t* at = packet.data() + 20;
        for (uint32_t i = 0; i < items; ++i, at += c.perItem) {
            const uint32_t batched[] = {16, 1, uint32_t(id), 0}, plain[] = {uint32_t(id), 0};
            memcpy(at, c.command == 19 ? batched : plain, c.perItem);
        }
        LocalBuffer answer(1024, buffer_grow, 1);
        testing::internal::CaptureStdout();
        ProcessDebugPacket(nullptr, &answer, packet.data(), int32_t(packet.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        // Header, count, then per item (in a batch: the sub-command and its count of 1) the id, six
        // words and the chunk.
        const int64_t item = (c.command == 19 ? 8 : 0) + 4 + 24 + 1024;
        EXPECT_GT(answer.m_usedSize, kBound - item);
        EXPECT_LE(answer.m_usedSize, kBound);
        const uint32_t answered = net::GetU32(answer.m_data + 12);
        EXPECT_EQ(int64_t(answered), (int64_t(answer.m_usedSize) - 16) / item);
        EXPECT_LT(answered, items);
        EXPECT_NE(out.find("asked for " + std::to_string(items) + " items, the answer holds the first " +
                           std::to_string(answered)),
                  std::string::npos)
            << out;
    }
    Buffer_Free(id);
}

// A batch whose first sub-request is cut by the answer's bound, with sub-requests after it: the
// answer parses whole (every count agrees with what follows, nothing trails), the later ones are
// logged rather than read from the middle of the cut one, and the next packet is answered as usual.
TEST_F(DebugLink, ABatchCutInsideASubRequestParsesWholeAndTheNextPacketIsAnswered) {
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    constexpr uint32_t kChunks = 70000;  // ~72 MB of chunks asked for by one sub-request
    Out batch;
    batch.U32(4).U32(16).U32(kChunks);
    for (uint32_t i = 0; i < kChunks; ++i) batch.U32(uint32_t(id)).U32(0);
    batch.U32(15).U32(16).U32(1).U32(uint32_t(id)).U32(0).U32(13).U32(0).U32(999999).U32(0);
    const Bytes packet = Packet(19, batch.b);
    LocalBuffer answer(1024, buffer_grow, 1);
    testing::internal::CaptureStdout();
    ProcessDebugPacket(nullptr, &answer, packet.data(), int32_t(packet.size()));
    const std::string out = testing::internal::GetCapturedStdout();
    In in{Bytes(answer.m_data, answer.m_data + answer.m_usedSize)};
    EXPECT_EQ(in.U32(), net::kDebugMagic);
    EXPECT_EQ(in.U32(), uint32_t(answer.m_usedSize));
    EXPECT_EQ(in.U32(), 19u);
    const uint32_t subs = in.U32();
    ASSERT_GE(subs, 1u);
    EXPECT_LT(subs, 4u);
    EXPECT_EQ(in.U32(), 16u);
    const uint32_t chunks = in.U32();
    EXPECT_LT(chunks, kChunks);
    for (uint32_t i = 0; i < chunks && in.at < in.b.size(); ++i) {
        EXPECT_EQ(in.U32(), uint32_t(id));
        EXPECT_EQ(in.U32(), 1024u);  // size, then type, alignment, position, offset, length
        in.at += 16;
        ASSERT_EQ(in.U32(), 1024u) << "item " << i;
        in.at += 1024;
    }
    EXPECT_EQ(in.at, in.b.size()) << "the answer holds more, or less, than its counts say";
    EXPECT_NE(out.find("a buffer request asked for " + std::to_string(kChunks) + " items, the answer holds the first " +
                       std::to_string(chunks)),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("a batch asked for 4 items, the answer holds the first " + std::to_string(subs)), std::string::npos) << out;
    // The same answer buffer, the next packet: a small batch answered whole.
    const Bytes next = Packet(19, Out().U32(1).U32(15).b);
    ProcessDebugPacket(nullptr, &answer, next.data(), int32_t(next.size()));
    EXPECT_EQ(Bytes(answer.m_data, answer.m_data + answer.m_usedSize),
              netpeer::Words({net::kDebugMagic, 24, 19, 1, 15, 0xFFFFFFFFu}));
    Buffer_Free(id);
}

// Answers a packet into `answer` (no debugger attached) and returns what was logged.
std::string AnswerInto(IBuffer* answer, uint32_t command, const Bytes& parameters) {
    const Bytes packet = Packet(command, parameters);
    testing::internal::CaptureStdout();
    ProcessDebugPacket(nullptr, answer, packet.data(), int32_t(packet.size()));
    return testing::internal::GetCapturedStdout();
}

// One item can grow an answer far past what its request asked for: an array whose elements share
// one long text. Its elements stop once the answer is full and the count says how many were sent
// (size, start, count), so the answer parses to its last byte. The bound is lowered so the case
// needs a few MB, not hundreds.
TEST_F(DebugLink, AnArrayLargerThanTheAnswerSendsTheElementsThatFitAndCountsThem) {
    constexpr int64_t kBound = 64 * 1024;
    constexpr int32_t kLength = 4000;
    Debug_SetAnswerLimit(kBound);
    RValue text = {{0}, 0, KIND_UNDEFINED};
    RValue_SetString(&text, std::string(999, 'x').c_str());
    RValue holder = {{0}, 0, KIND_UNDEFINED};
    CScriptArray* array = RValue_NewArray(&holder);
    ASSERT_TRUE(array->Resize(kLength));
    for (int32_t k = 0; k < kLength; ++k) RValue_Copy(&array->elements[k], &text);
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(static_cast<CScriptObject*>(array)));
    LocalBuffer answer(1024, buffer_grow, 1);
    const std::string out = AnswerInto(&answer, 12, Out().U32(1).U64(address).U32(0).b);
    In in{Bytes(answer.m_data, answer.m_data + answer.m_usedSize)};
    in.at = 12;
    EXPECT_EQ(in.U32(), 1u);
    EXPECT_EQ(in.U64(), address);
    EXPECT_EQ(in.U32(), uint32_t(kLength));
    EXPECT_EQ(in.U32(), 0u);
    const uint32_t sent = in.U32();
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, uint32_t(kLength));
    for (uint32_t k = 0; k < sent && in.at < in.b.size(); ++k) {
        in.U32();  // kind
        ASSERT_EQ(in.U32(), 1000u) << "element " << k;
        in.at += 1000;
    }
    EXPECT_EQ(in.at, in.b.size()) << "the answer holds more, or less, than its counts say";
    EXPECT_LE(answer.m_usedSize, kBound + 1008);  // the bound, and the element that reached it
    RValue_Free(&holder);
    RValue_Free(&text);
}

// Items around the bound: one that takes the answer past it is dropped whole (the answer stays
// within one packet) unless it is the first, which is kept whole however large; an item a write
// failed in (an answer buffer that cannot take it) is dropped, never sent half-written. Each answer
// parses to its last byte, and what was not answered is logged.
TEST_F(DebugLink, AnItemPastTheBoundOrOneAWriteFailedInIsDropped) {
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    // A batched buffer chunk: sub-command, count 1, id, six words, the chunk.
    const Bytes chunk = Out().U32(16).U32(1).U32(uint32_t(id)).U32(0).b;
    constexpr int32_t kChunkAnswer = 8 + 4 + 24 + 1024;
    struct Case {
        const char* name;
        int64_t bound;
        int32_t fixedAnswer;  // above 0: the answer's buffer is fixed at this size
        uint32_t asked, subs, chunks;  // sub-requests asked, then answered, chunks in the last
        const char* log;
    };
    const Case cases[] = {
        {"the second item passes the bound", 1500, 0, 2, 1, 1, "a batch asked for 2 items, the answer holds the first 1"},
        {"a first item larger than the bound", 500, 0, 1, 1, 1, nullptr},
        {"a write the answer cannot take", 0, 600, 1, 1, 0, "a buffer request item 0 could not be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Debug_SetAnswerLimit(c.bound);
        Out batch;
        batch.U32(c.asked);
        for (uint32_t i = 0; i < c.asked; ++i) batch.Raw(chunk);
        LocalBuffer grow(1024, buffer_grow, 1), fixed(c.fixedAnswer > 0 ? c.fixedAnswer : 1, buffer_fixed, 1);
        IBuffer* answer = c.fixedAnswer > 0 ? static_cast<IBuffer*>(&fixed) : &grow;
        const std::string out = AnswerInto(answer, 19, batch.b);
        In in{Bytes(answer->m_data, answer->m_data + answer->m_usedSize)};
        in.at = 12;
        ASSERT_EQ(in.U32(), c.subs);
        for (uint32_t s = 0; s < c.subs; ++s) {
            EXPECT_EQ(in.U32(), 16u);
            const uint32_t chunks = in.U32();
            EXPECT_EQ(chunks, s + 1 == c.subs ? c.chunks : 1u);
            for (uint32_t k = 0; k < chunks && in.at < in.b.size(); ++k) in.at += kChunkAnswer - 8;
        }
        EXPECT_EQ(in.at, in.b.size()) << "the answer holds more, or less, than its counts say";
        if (c.bound > kChunkAnswer) {
            EXPECT_LE(answer->m_usedSize, c.bound);
        }
        if (c.log) {
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        }
        EXPECT_FALSE(Debug_AnswerFailed());
    }
    Buffer_Free(id);
}

// A batch of many unknown sub-commands is answered (each echoed with nothing after it) and logged
// once, with their number, not once each.
TEST_F(DebugLink, UnknownSubCommandsOfABatchAreLoggedOnceWithTheirCount) {
    constexpr uint32_t kUnknown = 5000;
    Out batch;
    batch.U32(kUnknown);
    for (uint32_t i = 0; i < kUnknown; ++i) batch.U32(99);
    LocalBuffer answer(1024, buffer_grow, 1);
    const std::string out = AnswerInto(&answer, 19, batch.b);
    EXPECT_EQ(answer.m_usedSize, int32_t(16 + 4 * kUnknown));
    EXPECT_NE(out.find("5000 unknown commands in a batch (the first 99)"), std::string::npos) << out;
    size_t lines = 0;
    for (char ch : out) lines += ch == '\n';
    EXPECT_EQ(lines, 1u) << out;
}

// Console text and messages come from any thread while the link sends them on the main thread.
TEST_F(DebugLink, CollectorsFedFromOtherThreadsWhileStatusUpdatesRun) {
    Peer p = Attach();
    Debug_SetCaptureEnabled(true);
    std::atomic<bool> stop{false};
    std::vector<std::thread> feeders;
    for (int k = 0; k < 3; ++k)
        feeders.emplace_back([&stop, k] {
            for (int i = 0; i < 300 && !stop; ++i) {
                ConsoleChannel.Printf("feeder %d line %d\n", k, i);
                Debug_QueueMessage(1, "from a thread");
            }
        });
    for (int i = 0; i < 20; ++i) {
        In status = Request(p, 1, Out().U32(uint32_t(i)).U32(0).b);
        EXPECT_EQ(status.U32(), 0u);
        EXPECT_EQ(status.U32(), uint32_t(i));
    }
    stop = true;
    for (std::thread& f : feeders) f.join();
    Debug_SetCaptureEnabled(false);
    EXPECT_LE(Debug_QueuedMessageCount(), 4096);
}

// A debugger that asks for large answers and reads them late: the first frames must not wait for
// it, and once it reads (the frames going on) every answer must arrive whole and in order, none
// dropped and none cut.
TEST_F(DebugLink, ADebuggerThatDoesNotReadNeitherHoldsTheGameNorGetsCutAnswers) {
    Peer p = Attach();
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    // Each batch asks for a different number of chunks, so an answer out of order shows.
    constexpr uint32_t kPackets = 24;
    const auto subs = [](uint32_t i) { return 200 + 20 * i; };
    for (uint32_t i = 0; i < kPackets; ++i) p.Send(BufferBatch(id, subs(i)));
    std::atomic<bool> ticked{false};
    std::atomic<int64_t> longest{0};
    int ticks = 0;
    // The frames go on while the debugger catches up; the first 40 show whether it held them.
    debuglink::TickingGame game([&] {
        const auto t0 = std::chrono::steady_clock::now();
        Debug_Tick();
        const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        if (ticks < 40 && ms > longest) longest = ms;
        if (++ticks == 40) ticked = true;
    });
    // A tick held by the debugger would wait for it for ever: the bound is only for a slow machine.
    EXPECT_TRUE(kit::WaitFor([&] { return ticked.load(); }, 60)) << "the tick is held by a debugger that does not read";
    uint32_t whole = 0;
    while (whole < kPackets) {
        const Bytes head = p.Receive(12, 3000);
        if (head.size() < 12) break;
        if (net::GetU32(head.data()) != net::kDebugMagic || net::GetU32(head.data() + 8) != 19) {
            ADD_FAILURE() << "answer " << whole << " is out of step";
            break;
        }
        const uint32_t length = net::GetU32(head.data() + 4);
        In body{p.Receive(length - 12, 3000)};
        if (body.b.size() != length - 12) break;
        if (body.U32() != subs(whole)) {
            ADD_FAILURE() << "answer " << whole << " is out of order or does not hold every item";
            break;
        }
        ++whole;
    }
    game.Stop();
    EXPECT_EQ(whole, kPackets) << "answers lost; the longest tick took " << longest << " ms";
    EXPECT_TRUE(Debug_IsConnected());
    Buffer_Free(id);
}

// A debugger that never reads: once more answers wait for it than the link keeps, it is dropped
// with a log line; the game went on all along and the server takes the next debugger.
TEST_F(DebugLink, ADebuggerTooFarBehindIsDroppedAndTheNextOneGetsIn) {
    Peer p = Attach();
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    const Bytes packet = BufferBatch(id, 1000);  // about 1 MB of answer each
    testing::internal::CaptureStdout();
    for (int i = 0; i < 120 && Debug_IsConnected(); ++i) {
        p.Send(packet);
        Tick(1);
    }
    for (int i = 0; i < 20 && Debug_IsConnected(); ++i) Tick(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_NE(out.find("dropping the link"), std::string::npos);
    EXPECT_TRUE(DebugServer_Exists());
    Buffer_Free(id);
    Peer next = Attach();
    EXPECT_EQ(Request(next, 15).b, netpeer::Words({0xFFFFFFFFu}));
}

// The waiting-for-debugger ping goes to the debug address every half second until a debugger is
// there, and no more once one is attached.
TEST_F(DebugLink, PingsWhileWaitingAndNoneOnceTheDebuggerIsAttached) {
    Debug_ResetLink();
    int32_t pingPort = 0;
    const int udp = kit::BindLoopback(SOCK_DGRAM, &pingPort);
    ASSERT_GE(udp, 0);
    const IniSettings saved = g_IniSettings;
    snprintf(g_IniSettings.debugAddress, sizeof g_IniSettings.debugAddress, "127.0.0.1");
    g_IniSettings.debugPort = pingPort;
    ASSERT_TRUE(DebugServer_Start(port));
    auto pings = [&](int64_t microseconds) {
        int n = 0;
        const int64_t end = Timing_GetMicroseconds() + microseconds;
        while (Timing_GetMicroseconds() < end) {
            Debug_Tick();
            char datagram[64];
            while (recv(udp, datagram, sizeof datagram, MSG_DONTWAIT) > 0) ++n;
            Timing_SleepMicroseconds(20000);
        }
        return n;
    };
    const int waiting = pings(1200000);
    EXPECT_GE(waiting, 1);
    EXPECT_LE(waiting, 4);
    Peer p = Attach();
    pings(50000);  // one sent before the attach was seen
    EXPECT_EQ(pings(1200000), 0) << "pinged while a debugger is attached";
    g_IniSettings = saved;
    close(udp);
}

// ---- Breakpoints, conditions and watches on a loaded package ----

class DebugBreakpoints : public DebugLink {
protected:
    void SetUp() override {
        DebugLink::SetUp();
        program.Add("body", "push.d 1\nconv.d.v\npopz.v\npush.d 2\nconv.d.v\nret.v");
        program.Load();
    }
    uint64_t Address(int32_t offset) { return CodeAddress(program, 0) + uint64_t(offset); }
    static uint64_t CodeAddress(vmtest::Program& of, int index) { return debuglink::CodeAddress(of.Code(index)); }
    // Replaces the package with "body" and "inner" (script 100001, which body-side code calls).
    static void LoadNested(vmtest::Program& nested) {
        nested.Add("body", "push.d 1\nconv.d.v\nret.v");
        nested.Add("inner", "push.d 7\nconv.d.v\nret.v");
        Debug_ClearBreakpoints();
        nested.Load();
    }
    int Slots() {
        int n = 0;
        for (const VMBreakpoint& b : g_VMBreakpoints) n += b.address != nullptr;
        return n;
    }
    // Command 9 with entries {address, set, condition bytes}.
    void Send(Peer& p, const std::vector<std::tuple<uint64_t, uint32_t, Bytes>>& entries) {
        Out o;
        o.U32(uint32_t(entries.size()));
        for (const auto& e : entries) o.U64(std::get<0>(e)).U32(std::get<1>(e)).U32(uint32_t(std::get<2>(e).size())).Raw(std::get<2>(e));
        p.Send(Packet(9, o.b));
        Tick(1);
    }
    const VMBreakpoint* SlotAt(uint64_t address) {
        for (const VMBreakpoint& b : g_VMBreakpoints)
            if (uint64_t(reinterpret_cast<uintptr_t>(b.address)) == address) return &b;
        return nullptr;
    }
    // A breakpoint with a condition set through the link's command, without a debugger attached.
    void Condition_Set(uint64_t address, const std::string& source) {
        Out o;
        o.U32(1).U64(address).U32(1);
        const Bytes e = Expression(source, false);
        o.U32(uint32_t(e.size())).Raw(e);
        const Bytes packet = Packet(9, o.b);
        ProcessDebugPacket(nullptr, nullptr, packet.data(), int32_t(packet.size()));
    }
    // A debugger attached with a breakpoint at the start of body, the game paused.
    Peer AttachPausedWithABreakpoint() {
        Peer p = Attach();
        p.Send(Packet(9, Out().U32(1).U64(Address(0)).U32(1).U32(0).b));
        p.Send(Packet(3));
        Tick();
        return p;
    }
    vmtest::Program program;
};

TEST_F(DebugBreakpoints, OnlyInstructionStartsOfLiveCodeOnceEachAndAtMost255) {
    Peer p = Attach();
    Send(p, {{Address(0), 1, {}}, {Address(0), 1, {}}});
    EXPECT_EQ(Slots(), 1);
    // Inside the push's operand, past the code, and an address in no code at all.
    Send(p, {{Address(4), 1, {}}, {Address(4096), 1, {}}, {0xDEADBEEFull, 1, {}}, {0, 1, {}}});
    EXPECT_EQ(Slots(), 1);
    Send(p, {{Address(0), 0, {}}, {Address(12), 0, {}}});
    EXPECT_EQ(Slots(), 0);

    // 256 distinct instruction starts keep 255 slots.
    vmtest::Program many;
    std::string source;
    for (int i = 0; i < 300; ++i) source += "pushi 1\npopz.i\n";
    many.Add("many", source + "exit.i");
    // The second program replaces the first's package: its code records are the live ones.
    std::vector<std::tuple<uint64_t, uint32_t, Bytes>> entries;
    Debug_ClearBreakpoints();
    many.Load();
    const uint64_t base = CodeAddress(many, 0);
    for (int i = 0; i < 256; ++i) entries.push_back({base + uint64_t(8 * i), 1, {}});
    Send(p, entries);
    EXPECT_EQ(Slots(), 255);
    Debug_ClearBreakpoints();
}

TEST_F(DebugBreakpoints, ConditionsDecideAndBadFixUpsAreRefused) {
    Peer p = Attach();
    struct Case {
        const char* source;
        bool ok;
        double value;
    } cases[] = {
        {"push.d 0.5\nconv.d.v\nret.v", true, 0.5},
        {"push.d 0.51\nconv.d.v\nret.v", true, 0.51},
        {"push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v", false, 0},  // an error: it halts
    };
    for (const Case& c : cases) {
        Send(p, {{Address(0), 1, Expression(c.source, false)}});
        const VMBreakpoint* slot = SlotAt(Address(0));
        ASSERT_NE(slot, nullptr) << c.source;
        ASSERT_NE(slot->condition, nullptr);
        double value = -1;
        EXPECT_EQ(Debug_EvaluateCondition(slot->condition, slot->conditionLength, &value), c.ok) << c.source;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(value, c.value);
        }
        Send(p, {{Address(0), 0, {}}});
    }
    // A return mark at offset 0 patches the word before the code: refused, no slot.
    Send(p, {{Address(0), 1, Expression("push.d 1\nconv.d.v\nret.v", false, {}, {0})}});
    EXPECT_EQ(SlotAt(Address(0)), nullptr);
    // A condition cut short is refused too.
    Bytes cut = Expression("push.d 1\nconv.d.v\nret.v", false);
    cut.resize(cut.size() / 2);
    Send(p, {{Address(0), 1, cut}});
    EXPECT_EQ(SlotAt(Address(0)), nullptr);
}

TEST_F(DebugBreakpoints, WatchesAnswerTheirValueOrUnableToEvaluate) {
    Peer p = Attach();
    Out o;
    o.U32(4);
    o.U32(11).Raw(Expression("push.d 3\nconv.d.v\nret.v", true));
    o.U32(12).Raw(Expression("push.i 1\npush.i 0\ndiv.i.i\nconv.i.v\nret.v", true));
    o.U32(13).Raw(Expression("top:\nb top\nret.v", true));  // endless: its step budget ends it
    o.U32(14).Raw(Expression("push.d 3\nconv.d.v\nret.v", true, {}, {4096}));
    In answer = Request(p, 10, o.b);
    EXPECT_EQ(answer.U32(), 4u);
    EXPECT_EQ(answer.U32(), 11u);
    EXPECT_EQ(answer.U32(), uint32_t(KIND_REAL));
    EXPECT_EQ(answer.F64(), 3.0);
    for (uint32_t id : {12u, 13u, 14u}) {
        EXPECT_EQ(answer.U32(), id);
        EXPECT_EQ(answer.U32(), uint32_t(KIND_STRING));
        EXPECT_EQ(answer.Str(), "Unable to evaluate") << id;
    }
}

// Restart: the message, the pending restart with the break words out until the restart was
// applied, a paused game resumed, the breakpoints back afterwards.
TEST_F(DebugBreakpoints, RestartQueuesTheMessageAndReArmsTheBreakpointsOnceApplied) {
    Peer p = AttachPausedWithABreakpoint();
    ASSERT_TRUE(Debug_IsPaused());
    ASSERT_TRUE(g_VMBreakpointsPatched);
    const int32_t savedPending = g_PendingRoom;
    p.Send(Packet(14));
    Tick();
    EXPECT_EQ(g_PendingRoom, ROOM_PENDING_RESTART);
    EXPECT_TRUE(Debug_GameRestarted());
    EXPECT_FALSE(Debug_IsPaused()) << "a restart resumes a paused game";
    EXPECT_FALSE(g_VMBreakpointsPatched) << "break words put back while the restart is pending";
    In status = Request(p, 1, Out().U32(1).U32(0).b);
    status.at = 8;
    status.at += 4 * status.U32() + 4 + 4 + 8;
    EXPECT_EQ(status.U16(), 1);
    EXPECT_EQ(status.U16(), 2);
    EXPECT_EQ(status.Str(), "Game restarted");
    Debug_ReinstallBreakpoints();
    EXPECT_FALSE(Debug_GameRestarted());
    EXPECT_TRUE(g_VMBreakpointsPatched);
    Tick();
    EXPECT_TRUE(g_VMBreakpointsPatched);
    g_PendingRoom = savedPending;
    Debug_ClearBreakpoints();
}

// A debugger that goes without quitting: the game resumes, its breakpoints go, the display sync
// is on again, and the server stays for the next one and is not killed.
TEST_F(DebugBreakpoints, ADisconnectResumesTheGameClearsBreakpointsAndKeepsTheServer) {
    Peer p = AttachPausedWithABreakpoint();
    ASSERT_TRUE(Debug_IsPaused());
    // A status asking for the clock's pacing turns the display sync off until the debugger goes.
    Request(p, 1, Out().U32(1).U32(2).b);
    EXPECT_EQ(g_DisplaySyncPacing, 0);
    p.Close();
    testing::internal::CaptureStdout();
    for (int i = 0; i < 50 && Debug_IsConnected(); ++i) Tick(1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_FALSE(Debug_IsPaused());
    EXPECT_EQ(g_DisplaySyncPacing, 1);
    EXPECT_EQ(Slots(), 0);
    EXPECT_TRUE(DebugServer_Exists());
    EXPECT_EQ(out.find("Killing debug server"), std::string::npos) << out;
    EXPECT_NE(out.find("Debugger disconnected"), std::string::npos) << out;
}

// ---- Reproducers from review ----

// A script error with a debugger attached waits in the error form's pause loop with the breakpoint
// words in the code (the frame's tick put them there). A breakpoint the debugger removes there must
// leave no break word behind (the next pass would pause at a slot nobody holds and never run the
// instruction under it again), and one added there must be judged against the real instructions.
TEST_F(DebugBreakpoints, ABreakpointRemovedWhileTheErrorFormWaitsLeavesNoBreakWord) {
    Peer p = Attach();
    uint32_t original;
    memcpy(&original, reinterpret_cast<const void*>(uintptr_t(Address(0))), 4);
    Send(p, {{Address(0), 1, {}}});
    ASSERT_NE(SlotAt(Address(0)), nullptr);
    Tick(1);  // the frame's tick puts the break words in
    // The debugger removes it and resumes; the game meets a script error meanwhile.
    p.Send(Packet(9, Out().U32(1).U64(Address(0)).U32(0).U32(0).b));
    p.Send(Packet(4));
    Debug_ShowErrorBox("an error");
    EXPECT_EQ(SlotAt(Address(0)), nullptr);
    VM_UnpatchBreakpoints();  // the next tick
    uint32_t now;
    memcpy(&now, reinterpret_cast<const void*>(uintptr_t(Address(0))), 4);
    EXPECT_EQ(now, original) << "a break word is left in the code with no slot behind it";
    p.Close();
    Tick();
}

TEST_F(DebugBreakpoints, ABreakpointAddedWhileTheErrorFormWaitsFindsInstructionStarts) {
    Peer p = Attach();
    // body: push.d 1 (12 bytes) at 0, conv.d.v at 12.
    Send(p, {{Address(0), 1, {}}});
    Tick(1);
    p.Send(Packet(9, Out().U32(2).U64(Address(12)).U32(1).U32(0).U64(Address(4)).U32(1).U32(0).b));
    p.Send(Packet(4));
    Debug_ShowErrorBox("an error");
    EXPECT_NE(SlotAt(Address(12)), nullptr) << "an instruction start after a patched word was refused";
    EXPECT_EQ(SlotAt(Address(4)), nullptr) << "the push's operand was taken as an instruction";
    Debug_ClearBreakpoints();
    p.Close();
    Tick();
}

// A condition that calls a script holding a breakpoint with a condition of its own: the inner
// evaluation must leave the outer one's step budget in force, or a loop in the outer one would hold
// the game for ever. Here the outer loop is long but finite: it must spend the budget (an
// evaluation error) rather than answer its value.
TEST_F(DebugBreakpoints, ANestedConditionKeepsTheOuterStepBudget) {
    vmtest::Program nested;
    LoadNested(nested);
    const uint64_t inner = CodeAddress(nested, 1);
    Peer p = Attach();
    const std::string loop = "push.i 1200000\ntop:\npush.i 1\nsub.i.i\ndup.i 0\npush.i 0\ncmp.i.i ne\nbt top\npopz.i\n";
    // The outer condition alone: the budget ends it.
    Send(p, {{inner, 1, Expression(loop + "push.d 0.4\nconv.d.v\nret.v", false)}});
    const VMBreakpoint* slot = SlotAt(inner);
    ASSERT_NE(slot, nullptr);
    double value = -1;
    EXPECT_FALSE(Debug_EvaluateCondition(slot->condition, slot->conditionLength, &value)) << "control: budget spent";
    Send(p, {{inner, 0, {}}});
    p.Close();
    Tick();
    ASSERT_FALSE(Debug_IsConnected());

    // The inner script's breakpoint runs on (condition 0); the outer condition calls it first.
    VM_ClearBreakpoints();
    Condition_Set(inner, "push.d 0\nconv.d.v\nret.v");
    const uint64_t body = CodeAddress(nested, 0);
    Condition_Set(body, "call.i 100001, 0\npopz.v\n" + loop + "push.d 0.4\nconv.d.v\nret.v");
    const VMBreakpoint* outer = SlotAt(body);
    ASSERT_NE(outer, nullptr);
    VM_PatchBreakpoints();
    value = -1;
    const bool ok = Debug_EvaluateCondition(outer->condition, outer->conditionLength, &value);
    VM_UnpatchBreakpoints();
    EXPECT_FALSE(ok) << "the outer condition made " << 1200000 << " backward branches past its budget and answered " << value;
    Debug_ClearBreakpoints();
    g_DebuggerHold = false;
}

// A condition that calls a script where an unconditional breakpoint halts: while halted the
// debugger removes the first breakpoint (or changes its condition, or goes away). The condition's
// code and local names must outlive that: the interpreter goes on running the condition after the
// pause.
TEST_F(DebugBreakpoints, AConditionRemovedWhileItsOwnCallHaltsIsNotRunFromFreedCode) {
    vmtest::Program nested;
    LoadNested(nested);
    const uint64_t body = CodeAddress(nested, 0), inner = CodeAddress(nested, 1);
    Peer p = Attach();
    const Bytes condition = Expression("call.i 100001, 0\npopz.v\npush.d 0.2\nconv.d.v\nret.v", false);
    Out o;
    o.U32(2).U64(body).U32(1).U32(uint32_t(condition.size())).Raw(condition).U64(inner).U32(1).U32(0);
    Send(p, {});
    p.Send(Packet(9, o.b));
    Tick(1);
    ASSERT_NE(SlotAt(body), nullptr);
    ASSERT_NE(SlotAt(inner), nullptr);
    // What the debugger does once the game halts in inner: drop the body's breakpoint, resume.
    p.Send(Packet(9, Out().U32(1).U64(body).U32(0).U32(0).b));
    p.Send(Packet(4));
    RValue r = nested.Run(0);
    EXPECT_EQ(r.val, 1.0);
    RValue_Free(&r);
    Debug_ClearBreakpoints();
    g_DebuggerHold = false;
    p.Close();
    Tick();
}

// ---- Stepping: a debugger on another thread steers a script the test runs ----

// Line information for a code record, as the debug side file would give it.
struct Lines {
    std::vector<VMDebugInfoEntry> entries;
    VMBuffer info;
    void Attach(CCode* code, const char* source) {
        info.m_pBuffer = reinterpret_cast<uint8_t*>(entries.data());
        info.m_size = int32_t(entries.size() * sizeof(VMDebugInfoEntry));
        code->i_pSource = source;
        code->i_pVMDebugInfo = &info;
    }
    ~Lines() { info.m_pBuffer = nullptr; }  // not the buffer's to free
};

class DebugStepping : public DebugBreakpoints {
protected:
    struct Halt {
        uint64_t address;
        uint32_t offset;
    };
    void SetUp() override {
        DebugBreakpoints::SetUp();
        // body: line 1 calls inner (0-12), line 2 at 12, line 3 at 32; inner is one line.
        stepping.Add("body", "call.i 100001, 0\npopz.v\npush.d 2\nconv.d.v\npopz.v\npush.d 3\nconv.d.v\nret.v");
        stepping.Add("inner", "push.d 7\nconv.d.v\nret.v");
        stepping.Add("probe", "push.d 5\nconv.d.v\nret.v");
        Debug_ClearBreakpoints();
        stepping.Load();
        bodyLines.entries = {{0, 0}, {12, 5}, {32, 12}};
        bodyLines.Attach(stepping.Code(0), kBodySource);
        innerLines.entries = {{0, 0}};
        innerLines.Attach(stepping.Code(1), kInnerSource);
        probeLines.entries = {{0, 0}};
        probeLines.Attach(stepping.Code(2), kProbeSource);
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) stepping.Code(i)->i_pVMDebugInfo = nullptr;
        Debug_ClearBreakpoints();
        DebugBreakpoints::TearDown();
    }
    uint64_t CodeAddress(int index) { return debuglink::CodeAddress(stepping.Code(index)); }

    // Runs body while the debugger asks where the game is halted and answers the n-th halt with the
    // n-th packet (later halts with a resume); an empty packet closes the link (the debugger goes).
    // One request waits at a time, so no answer is stale.
    std::vector<Halt> RunSteered(Peer& p, const std::vector<Bytes>& onHalt) {
        std::atomic<bool> done{false};
        std::vector<Halt> halts;
        std::thread debugger([&] {
            bool asked = false;
            while (!done) {
                if (!asked) asked = p.Send(Packet(11, Out().U32(0).b));
                In answer{debugpeer::ReadAnswer(p, 50)};
                if (answer.b.empty()) continue;
                asked = false;
                if (answer.U32() != 11 || answer.U32() != 1) continue;
                answer.U32(), answer.U64();  // memory figures
                const uint64_t address = answer.U64();
                halts.push_back({address, answer.U32()});
                const Bytes next = halts.size() <= onHalt.size() ? onHalt[halts.size() - 1] : Packet(4);
                if (next.empty()) {
                    p.Close();
                    return;
                }
                p.Send(next);
            }
        });
        RValue r = stepping.Run(0);
        RValue_Free(&r);
        done = true;
        debugger.join();
        return halts;
    }

    static constexpr const char* kBodySource = "a();\nb = 2;\nreturn 3;";
    static constexpr const char* kInnerSource = "return 7;";
    static constexpr const char* kProbeSource = "return 5;";
    vmtest::Program stepping;
    Lines bodyLines, innerLines, probeLines;
};

TEST_F(DebugStepping, StepOverHaltsOnTheNextLineNotInTheCallee) {
    Peer p = Attach();
    Send(p, {{CodeAddress(0), 1, {}}});
    const std::vector<Halt> halts = RunSteered(p, {Packet(6, Out().U32(1).b), Packet(4)});
    ASSERT_EQ(halts.size(), 2u);
    EXPECT_EQ(halts[0].address, CodeAddress(0));
    EXPECT_EQ(halts[0].offset, 0u);
    EXPECT_EQ(halts[1].address, CodeAddress(0)) << "halted in the called script";
    EXPECT_EQ(halts[1].offset, 12u) << "not the first instruction of the next line";
}

// A condition (on body's line 2) calls a script where an unconditional breakpoint halts; the
// debugger steps over there. The step outlives the condition's evaluation: the game halts again at
// body's next instruction.
TEST_F(DebugStepping, AStepSentWhileHaltedInsideAConditionsCallIsKept) {
    Peer p = Attach();
    const Bytes condition = Expression("call.i 100002, 0\npopz.v\npush.d 0.2\nconv.d.v\nret.v", false);
    p.Send(Packet(9, Out().U32(2).U64(CodeAddress(0) + 12).U32(1).U32(uint32_t(condition.size())).Raw(condition)
                          .U64(CodeAddress(2)).U32(1).U32(0).b));
    Tick(1);
    const std::vector<Halt> halts = RunSteered(p, {Packet(6, Out().U32(1).b), Packet(4)});
    ASSERT_GE(halts.size(), 1u);
    EXPECT_EQ(halts[0].address, CodeAddress(2));
    ASSERT_EQ(halts.size(), 2u) << "the step was lost when the condition's evaluation ended";
    EXPECT_EQ(halts[1].address, CodeAddress(0));
    EXPECT_EQ(halts[1].offset, 24u);
}

// ---- Graphics information and images on a real GL context ----

class DebugImages : public gltest::GLTest {};

In Written(const CBuffer& b, size_t from = 0) { return In{Bytes(b.m_data + from, b.m_data + b.m_usedSize)}; }

TEST_F(DebugImages, TexturePagesInUseAreListedAndReadBackWhole) {
    std::vector<uint8_t> red(4 * 4 * 4, 0);
    for (size_t i = 0; i < red.size(); i += 4) red[i] = 255, red[i + 3] = 255;
    const int32_t page = GR_Texture_CreateFromPixels(4, 4, red.data(), int32_t(red.size()));
    ASSERT_GE(page, 0);

    LocalBuffer info(1024, buffer_grow, 1);
    Debug_WriteGraphicsInfo(&info, true);
    In listed = Written(info);
    const uint32_t pages = listed.U32(), surfaces = listed.U32();
    bool found = false;
    for (uint32_t i = 0; i < pages; ++i) found = found || int32_t(listed.U32()) == page;
    EXPECT_TRUE(found) << "page " << page << " not among " << pages;
    listed.at += 8 * size_t(surfaces);
    EXPECT_EQ(listed.at, listed.b.size()) << "the counts do not match what follows them";

    // The page, then a page that does not exist.
    const Bytes packet = Packet(18, Out().U32(2).U32(uint32_t(page)).U32(1).U32(99999).U32(1).b);
    LocalBuffer answer(1024, buffer_grow, 1);
    ProcessDebugPacket(nullptr, &answer, packet.data(), int32_t(packet.size()));
    In image = Written(answer, 8);
    EXPECT_EQ(image.U32(), 18u);
    EXPECT_EQ(image.U32(), 2u);
    EXPECT_EQ(int32_t(image.U32()), page);
    EXPECT_EQ(int32_t(image.U32()), -1) << "a page has no surface";
    EXPECT_EQ(image.U32(), 4u);
    EXPECT_EQ(image.U32(), 4u);
    ASSERT_EQ(image.U32(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(image.b.begin() + long(image.at), image.b.begin() + long(image.at) + 4),
              (std::vector<uint8_t>{255, 0, 0, 255}));
    image.at += 64;
    EXPECT_EQ(int32_t(image.U32()), -1);
    EXPECT_EQ(image.at, image.b.size());
    GR_Texture_Free(page);
}

// One legitimate answer larger than the backlog bound and than one packet (a batch asking for more
// buffer chunks than an answer holds: it stops just past the one-packet size) while the debugger
// reads at once: kept whole and delivered. The waits are for events (the answer's first bytes, then
// progress), not for a time the whole answer must take.
TEST_F(DebugLink, OneLargeAnswerToADebuggerThatReadsIsDelivered) {
    Peer p = Attach();
    const int32_t id = Buffer_Create(1024, buffer_fixed, 1);
    ASSERT_GE(id, 0);
    constexpr uint32_t kAsked = 66000;  // ~70 MB of chunks asked for
    p.Send(BufferBatch(id, kAsked));
    std::atomic<bool> answering{false};
    debuglink::TickingGame game([&] {
        Debug_Tick();
        pollfd readable{p.fd(), POLLIN, 0};
        if (poll(&readable, 1, 0) == 1) answering = true;
    });
    testing::internal::CaptureStdout();
    // Reading the request and building the answer: as long as the machine needs, bounded generously.
    const bool started = kit::WaitFor([&] { return answering.load(); }, 300);
    Bytes head;
    uint64_t got = 0;
    if (started) head = p.Receive(12, 60000);
    if (head.size() == 12) got = p.Receive(net::GetU32(head.data() + 4) - 12, 60000).size() + 12;
    game.Stop();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << out;
    ASSERT_EQ(head.size(), 12u) << out;
    EXPECT_EQ(got, net::GetU32(head.data() + 4)) << out;
    // As large as one packet may be, less than one item (a batched chunk: 1060 bytes).
    EXPECT_GT(got, uint64_t(net::kPacketLimit) - 1060) << out;
    EXPECT_LE(got, uint64_t(net::kPacketLimit)) << out;
    EXPECT_NE(out.find("a batch asked for 66000 items"), std::string::npos) << out;
    EXPECT_TRUE(Debug_IsConnected()) << out;
    Buffer_Free(id);
}

// A step over is going on; a condition on a breakpoint in the callee calls a script that halts; the
// debugger goes while halted there. Once the debugger is gone the game must not be left paused.
TEST_F(DebugStepping, ADisconnectInsideAConditionsCallDuringAStepLeavesTheGameRunning) {
    Peer p = Attach();
    const Bytes condition = Expression("call.i 100002, 0\npopz.v\npush.d 0.2\nconv.d.v\nret.v", false);
    p.Send(Packet(9, Out().U32(3).U64(CodeAddress(0)).U32(1).U32(0)
                          .U64(CodeAddress(1)).U32(1).U32(uint32_t(condition.size())).Raw(condition)
                          .U64(CodeAddress(2)).U32(1).U32(0).b));
    Tick(1);
    // Step over at body's first line; halted inside the condition's call, the debugger goes.
    const std::vector<Halt> halts = RunSteered(p, {Packet(6, Out().U32(1).b), {}});
    EXPECT_EQ(halts.size(), 2u);
    for (int i = 0; i < 20 && Debug_IsConnected(); ++i) Tick(1);
    EXPECT_FALSE(Debug_IsConnected());
    EXPECT_FALSE(Debug_IsPaused()) << "the game is left paused with no debugger";
    EXPECT_LT(g_VMStep.mode, 0) << "a step outlived the debugger";
    Debug_SetPaused(false);
}

}  // namespace

}  // namespace Debug_NetworkInterface_test
