// What the debugger link's tests share on the run-time's side: the address the debugger names a
// code record by, and game frames ticking the link on a thread of their own.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "Files/Code/Code_Main.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Debug/Debug_NetworkInterface.h"

namespace debuglink {

// The address of a code record's first instruction, as breakpoints and halted states name it.
inline uint64_t CodeAddress(const CCode* code) { return uint64_t(reinterpret_cast<uintptr_t>(code->i_pVM->m_pBuffer)); }

// The game's frames while the test plays the debugger: `frame` (the link's tick unless given) about
// once a millisecond on a thread of its own, until Stop or the end of the scope.
class TickingGame {
public:
    explicit TickingGame(std::function<void()> frame = Debug_Tick)
        : m_thread([this, frame] {
              while (!m_stop) {
                  frame();
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~TickingGame() { Stop(); }
    TickingGame(const TickingGame&) = delete;
    TickingGame& operator=(const TickingGame&) = delete;
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace debuglink
