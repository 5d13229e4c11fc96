#pragma once
// Copy buffers for walks that run script: a walk copies what it visits into a buffer of its own
// before the first script runs, since a script may change the list under it (and may start another
// walk of the same kind). One buffer per walk under way; a deque, so that a buffer added for an inner
// walk leaves the outer walks' buffers where they are. Buffers are kept for reuse.
#include <cstddef>
#include <deque>
#include <vector>

template <class T>
class SnapshotStack {
public:
    std::vector<T>& Take() {
        if (m_depth == m_buffers.size()) m_buffers.emplace_back();
        std::vector<T>& b = m_buffers[m_depth++];
        b.clear();
        return b;
    }
    void Give() { --m_depth; }

private:
    std::deque<std::vector<T>> m_buffers;
    size_t m_depth = 0;
};
