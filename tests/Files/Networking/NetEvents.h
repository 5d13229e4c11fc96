// A fixture for network tests: the network and buffer built-ins registered, networking events
// captured as the game would see them (map keys and the buffer's bytes), and bounded pumping of the
// per-frame network step.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../Support/DsMap_Fixture.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzSocket.h"
#include "kit/Wait.h"

namespace netevents {

using Bytes = std::vector<uint8_t>;

// What fn printed on the console.
template <class Fn>
std::string Console(Fn fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

inline bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }

struct NetEvent {
    std::map<std::string, double> num;
    std::map<std::string, std::string> text;
    Bytes data;
    bool hasBuffer = false;  // the event named a buffer that existed while it was delivered
    double operator[](const std::string& key) const {
        auto it = num.find(key);
        return it == num.end() ? -999 : it->second;
    }
    bool Has(const std::string& key) const { return num.count(key) || text.count(key); }
    int Type() const { return int((*this)["type"]); }
    std::string Data() const { return std::string(data.begin(), data.end()); }
};

inline std::vector<NetEvent>& Events() {
    static std::vector<NetEvent> s_events;
    return s_events;
}

inline void Capture(int32_t subtype) {
    if (subtype != 68) return;
    NetEvent event;
    CDsMap* map = g_DsMaps.Get(g_AsyncLoadMap);
    if (!map) return;
    map->ForEach([&](DsMapEntry* e) {
        const char* key = RValue_GetText(&e->key);
        if (!key) return;
        if (e->value.Kind() == KIND_STRING) event.text[key] = RValue_GetText(&e->value);
        else event.num[key] = e->value.val;
    });
    if (event.num.count("buffer")) {
        if (IBuffer* b = Buffer_Get(int32_t(event.num["buffer"]))) {
            event.hasBuffer = true;
            event.data.assign(b->m_data, b->m_data + b->m_size);
        }
    }
    Events().push_back(event);
}

class NetFixture : public MapGridFixture {
protected:
    void SetUp() override {
        MapGridFixture::SetUp();
        Buffer_Manager_Init();
        Network_RegisterFunctions();
        Network_SetFamilyOverride(0);
        g_network_connect_timeout = 3000;
        g_network_async_connect = false;
        Events().clear();
        previous = AsyncQueue_SetDeliverer(Capture);
    }
    void TearDown() override {
        Network_FreeAll();
        AsyncQueue_Drain();
        AsyncQueue_SetDeliverer(previous);
        Buffer_FreeAll();
        Network_SetFamilyOverride(-1);
        g_network_connect_timeout = 50000;
        g_network_async_connect = false;
        MapGridFixture::TearDown();
    }
    // Frames of the network step (their events delivered) until `done` holds; bounded.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
        return kit::WaitFor(
            [&] {
                Network_Process();
                AsyncQueue_Drain();
                return done();
            },
            timeoutMs / 1000.0, 2);
    }
    void PumpFor(int ms) {
        PumpUntil([] { return false; }, ms);
    }
    std::vector<NetEvent> OfType(int type) const {
        std::vector<NetEvent> out;
        for (const NetEvent& e : Events())
            if (e.Type() == type) out.push_back(e);
        return out;
    }
    size_t Count(int type) const { return OfType(type).size(); }
    int32_t Socket(int type) { return int32_t(Call("network_create_socket", {R(type)}).Num()); }
    int32_t Server(int type, int32_t port, bool raw) {
        return int32_t(Call(raw ? "network_create_server_raw" : "network_create_server", {R(type), R(port), R(8)}).Num());
    }
    // What network_send_raw answers to the last of a few sends, a few frames apart, on a connected
    // raw socket (the console they print is dropped).
    double LastOfFewSends(int32_t socket) {
        double last = 0;
        Console([&] {
            for (int i = 0; i < 5; ++i) {
                last = Call("network_send_raw", {R(socket), R(BufferOf("lost")), R(4), R(2)}).Num();
                PumpFor(50);
            }
        });
        return last;
    }
    // A buffer holding the bytes (used size = their count).
    int32_t BufferOf(const std::string& bytes) {
        const int32_t b = Buffer_Create(int32_t(bytes.size()), 0, 1);
        memcpy(Buffer_Get(b)->m_data, bytes.data(), bytes.size());
        return b;
    }

    AsyncEventDeliverFn previous = nullptr;
};

}  // namespace netevents
