// The room's layers by depth: for each depth some layer of the room has, the first and the last layer
// of that depth in the room's list. The list (sorted by depth, equal depths in the order they came)
// stays what every walk reads; the index tells where a depth's layers start and end, so that placing
// a layer or finding the dynamic layer of a depth takes no walk of the list, whose length a game sets
// (a dynamic layer for each depth its instances take).
//
// Every place that links, unlinks or moves a layer of the room keeps it in step: Reserve before the
// list changes (the only step that allocates), Linked once the layer is in its place, Unlinking
// while it still is. An entry that cannot be allocated leaves the index incomplete (it raises nothing):
// it holds nothing more and the callers walk the list, until the room's layers are cleared.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "Platform/NothrowAllocator.h"

class CLayer;

class LayerDepthIndex {
public:
    struct Run {
        CLayer* first = nullptr;
        CLayer* last = nullptr;
    };

    // False once an entry could not be had: the look-ups answer nothing and the list is walked.
    bool Complete() const { return m_complete; }
    // Makes sure an entry for `depth` exists, before a layer of that depth is linked. A refused
    // allocation makes the index incomplete.
    void Reserve(int32_t depth);
    // `layer` was just linked at its place in the list, under `depth` (its depth).
    void Linked(CLayer* layer, int32_t depth);
    // `layer`, filed under `depth`, is about to leave its place (prev and next still its neighbours).
    void Unlinking(CLayer* layer, int32_t depth);
    // The room's layers are all gone: empty and complete again.
    void Clear();

    // The first and last layer of `depth` (null: no layer of that depth, or incomplete).
    const Run* Find(int32_t depth) const;
    // The first layer of the smallest depth above `depth` (null: none; the list's end).
    CLayer* FirstAbove(int32_t depth) const;
    // The last layer of the largest depth below `depth` (null: none; the list's head).
    CLayer* LastBelow(int32_t depth) const;
    // The last layer of the largest depth at or below `depth` (null: none).
    CLayer* LastAtOrBelow(int32_t depth) const;

    using Map = std::map<int32_t, Run, std::less<int32_t>, NothrowAllocator<std::pair<const int32_t, Run>>>;
    const Map& Runs() const { return m_runs; }

private:
    void GiveUp();
    CLayer* LastBefore(Map::const_iterator it) const;

    Map m_runs;
    bool m_complete = true;
};
