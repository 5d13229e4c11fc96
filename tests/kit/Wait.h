// Test kit: waiting, bounded, for what another thread (or the game under test) does.
#pragma once
#include <chrono>
#include <thread>

namespace kit {

// Asks done every pollMs until it holds or `seconds` have passed; whether it held (asked once more
// when the time is up, so a slow machine never fails a wait that ended on its last poll).
template <class Done>
bool WaitFor(const Done& done, double seconds, int pollMs = 1) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

}  // namespace kit
