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

#include "../Support/DsMap_Fixture.h"
#include "Files/Buffer/Buffer_Class.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Networking/pzSocket.h"

namespace netevents {

using Bytes = std::vector<uint8_t>;

struct NetEvent {
    std::map<std::string, double> num;
    std::map<std::string, std::string> text;
    Bytes data;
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
    if (event.num.count("buffer"))
        if (IBuffer* b = Buffer_Get(int32_t(event.num["buffer"]))) event.data.assign(b->m_data, b->m_data + b->m_size);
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            Network_Process();
            AsyncQueue_Drain();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (std::chrono::steady_clock::now() < end);
        return false;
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
    // A buffer holding the bytes (used size = their count).
    int32_t BufferOf(const std::string& bytes) {
        const int32_t b = Buffer_Create(int32_t(bytes.size()), 0, 1);
        memcpy(Buffer_Get(b)->m_data, bytes.data(), bytes.size());
        return b;
    }

    AsyncEventDeliverFn previous = nullptr;
};

}  // namespace netevents
