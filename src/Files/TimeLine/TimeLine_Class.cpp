// A time line's moments: loading from the package, the look-ups the step pass uses and the edits of
// the time line built-ins.
#include "Files/TimeLine/TimeLine_Class.h"

#include <algorithm>

#include "Files/Object/Object_Event.h"
#include "Files/Runner/Runner_PackageReader.h"

bool CTimeLine::LoadFromChunk(PackageReader& record) {
    Clear();
    const int32_t count = record.S32();
    if (!record.Ok()) return false;
    if (count < 0) return record.Fail("a time line has %d moments", count);
    if (!record.Count(uint64_t(count), 8, "moments")) return false;
    m_times.assign(size_t(count), 0);
    m_actions.assign(size_t(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        m_times[size_t(i)] = record.S32();
        const uint32_t actions = record.U32();
        if (!record.Ok()) return false;
        // A moment without an action list has no action: there is no record to build code from.
        if (actions == 0) continue;
        CEvent* event = new CEvent();
        if (!event->LoadFromChunk(record.Package(), actions, "TMLN")) {
            delete event;
            return false;
        }
        m_actions[size_t(i)] = reinterpret_cast<TimeLineSlot>(event);
    }
    m_ordered = std::is_sorted(m_times.begin(), m_times.end());
    return true;
}

void CTimeLine::Release(size_t i) {
    const TimeLineSlot slot = m_actions[i];
    m_actions[i] = 0;
    if (slot && !TimeLineSlot_IsScript(slot)) TimeLine_ReleaseEvent(reinterpret_cast<CEvent*>(slot));
}

void CTimeLine::Clear() {
    for (size_t i = 0; i < m_actions.size(); ++i) Release(i);
    std::vector<TimeLineSlot>().swap(m_actions);
    std::vector<int32_t>().swap(m_times);
    m_ordered = true;
}

int32_t CTimeLine::FindMoment(int32_t time) const {
    // Edits keep the times in order; only a package's own list may come out of order.
    if (m_ordered) {
        const auto at = std::lower_bound(m_times.begin(), m_times.end(), time);
        return at != m_times.end() && *at == time ? int32_t(at - m_times.begin()) : -1;
    }
    for (size_t i = 0; i < m_times.size(); ++i)
        if (m_times[i] == time) return int32_t(i);
    return -1;
}

int32_t CTimeLine::FindFirstAtOrAfter(double position) const {
    if (m_times.empty()) return 0;
    if (double(m_times.back()) < position) return GetCount();
    size_t low = 0, high = m_times.size() - 1;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (double(m_times[mid]) >= position) high = mid;
        else low = mid + 1;
    }
    return int32_t(low);
}

int32_t CTimeLine::FindLastAtOrBefore(double position) const {
    if (m_times.empty() || double(m_times.front()) > position) return -1;
    size_t low = 0, high = m_times.size() - 1;
    while (low < high) {
        const size_t mid = low + (high - low + 1) / 2;
        if (double(m_times[mid]) <= position) low = mid;
        else high = mid - 1;
    }
    return int32_t(low);
}

void CTimeLine::AddMoment(int32_t time, int32_t script) {
    size_t place = 0;
    if (!m_times.empty() && m_times.front() <= time) {
        place = m_times.size();
        while (m_times[place - 1] > time) --place;
        if (m_times[place - 1] == time) return;
    }
    // The two lists grow together: a refused growth of the second raises, and the first gives its new
    // entry back, so that they never differ in length.
    m_actions.insert(m_actions.begin() + ptrdiff_t(place), TimeLineSlot_FromScript(script));
    try {
        m_times.insert(m_times.begin() + ptrdiff_t(place), time);
    } catch (...) {
        m_actions.erase(m_actions.begin() + ptrdiff_t(place));
        throw;
    }
}

void CTimeLine::SetMomentScript(int32_t time, int32_t script) {
    // In an ordered list the last moment at a time ends the run of equal times.
    size_t end = m_times.size();
    if (m_ordered) {
        end = size_t(std::upper_bound(m_times.begin(), m_times.end(), time) - m_times.begin());
        if (end == 0 || m_times[end - 1] != time) return;
    }
    for (size_t i = end; i-- > 0;) {
        if (m_times[i] != time) continue;
        // The compiled code the script replaces would otherwise stay unreachable until the game ends.
        Release(i);
        m_actions[i] = TimeLineSlot_FromScript(script);
        return;
    }
}

void CTimeLine::DeleteMoment(int32_t time) {
    if (m_times.empty()) return;
    size_t j = 0;
    while (j + 1 < m_times.size() && m_times[j] < time) ++j;
    if (m_times[j] != time) return;
    Release(j);
    for (size_t k = j; k + 1 < m_actions.size(); ++k) {
        m_actions[k] = m_actions[k + 1];
        m_times[k] = m_times[k + 1];
    }
    m_actions.back() = 0;
}

bool CTimeLine::Compile() {
    for (size_t i = 0; i < m_actions.size(); ++i) {
        EventContextScope::Enter({EVENT_TIMELINE, m_times[i], g_CurrentEvent.object});
        const TimeLineSlot slot = m_actions[i];
        if (slot && !TimeLineSlot_IsScript(slot) && !reinterpret_cast<CEvent*>(slot)->Compile()) return false;
    }
    return true;
}
