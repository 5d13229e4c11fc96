// A time line: moments ordered by time in steps, each with one action (compiled code the time line
// owns, or a script reference), and the edits scripts make to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CEvent;
class PackageReader;

// A moment's slot: 0 (no action), a CEvent the time line owns, or script × 2 + 1. The low bit tells
// the two apart; a reader that wants the CEvent tests it first.
using TimeLineSlot = uintptr_t;
inline bool TimeLineSlot_IsScript(TimeLineSlot slot) { return (slot & 1u) != 0; }
inline int32_t TimeLineSlot_Script(TimeLineSlot slot) { return int32_t(intptr_t(slot) >> 1); }
inline TimeLineSlot TimeLineSlot_FromScript(int32_t script) {
    return TimeLineSlot(intptr_t(script) * 2 + 1);
}

class CTimeLine {
public:
    CTimeLine() = default;
    ~CTimeLine() { Clear(); }
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Reads a time line record from the reader's position (the reader spans the package). False, with
    // the load failed naming "TMLN", for a record or an action list outside the package.
    bool LoadFromChunk(PackageReader& record);
    void Clear();
    int32_t GetCount() const { return int32_t(m_actions.size()); }
    int32_t GetTime(int32_t i) const { return i >= 0 && i < GetCount() ? m_times[size_t(i)] : 0; }
    TimeLineSlot GetEvent(int32_t i) const { return i >= 0 && i < GetCount() ? m_actions[size_t(i)] : 0; }
    int32_t FindMoment(int32_t time) const;
    int32_t FindFirstAtOrAfter(double position) const;
    int32_t FindLastAtOrBefore(double position) const;
    // No second moment at a time: adding at a time that has one changes nothing.
    void AddMoment(int32_t time, int32_t script);
    void SetMomentScript(int32_t time, int32_t script);
    // The lists keep their length: the last moment becomes an empty one repeating the last time.
    void DeleteMoment(int32_t time);
    bool Compile();

private:
    void Release(size_t i);

    std::vector<TimeLineSlot> m_actions;
    std::vector<int32_t> m_times;  // ascending, parallel to m_actions
    bool m_ordered = true;         // false only for a package's list stored out of order
};

// Compiled moments freed while a moment runs wait until no moment runs any more: the running code
// may be the one a script deleted.
void TimeLine_ReleaseEvent(CEvent* event);
