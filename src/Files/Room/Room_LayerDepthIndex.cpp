// The room's layers by depth (see Room_LayerDepthIndex.h).
#include "Files/Room/Room_LayerDepthIndex.h"

#include <iterator>
#include <new>

#include "Files/Room/Room_Layers.h"

// Keeps the first and last layer of each depth in the room's sorted list, so that a place is found
// by a map search, not by a walk. Reserve makes an empty entry, Linked and Unlinking move its ends
// as the list changes, and the look-ups read them. After a failed allocation the map is emptied,
// and updates and look-ups do nothing until Clear.
void LayerDepthIndex::GiveUp() {
    m_runs.clear();
    m_complete = false;
}

void LayerDepthIndex::Reserve(int32_t depth) {
    if (!m_complete) return;
    try {
        m_runs.try_emplace(depth);
    } catch (const std::bad_alloc&) {
        GiveUp();
    }
}

void LayerDepthIndex::Linked(CLayer* layer, int32_t depth) {
    if (!m_complete || !layer) return;
    auto it = m_runs.find(depth);
    // Not reserved: the index cannot tell where this depth's layers lie any more.
    if (it == m_runs.end()) return GiveUp();
    Run& run = it->second;
    if (!run.first) {
        run.first = run.last = layer;
        return;
    }
    // A layer put between two others of its depth changes neither end of the run.
    if (layer->next == run.first) run.first = layer;
    if (layer->prev == run.last) run.last = layer;
}

void LayerDepthIndex::Unlinking(CLayer* layer, int32_t depth) {
    if (!m_complete || !layer) return;
    auto it = m_runs.find(depth);
    if (it == m_runs.end()) return;
    Run& run = it->second;
    // The only layer of its depth takes the entry with it. Otherwise the end moves to a neighbour,
    // which has the same depth because the run is contiguous.
    if (run.first == layer && run.last == layer)
        m_runs.erase(it);
    else if (run.first == layer)
        run.first = layer->next;
    else if (run.last == layer)
        run.last = layer->prev;
}

void LayerDepthIndex::Clear() {
    m_runs.clear();
    m_complete = true;
}

const LayerDepthIndex::Run* LayerDepthIndex::Find(int32_t depth) const {
    if (!m_complete) return nullptr;
    auto it = m_runs.find(depth);
    return it != m_runs.end() && it->second.first ? &it->second : nullptr;
}

// An entry reserved for a layer not yet linked holds no layer: the look-ups pass over it.
CLayer* LayerDepthIndex::FirstAbove(int32_t depth) const {
    for (auto it = m_runs.upper_bound(depth); it != m_runs.end(); ++it)
        if (it->second.first) return it->second.first;
    return nullptr;
}

CLayer* LayerDepthIndex::LastBefore(Map::const_iterator it) const {
    while (it != m_runs.begin())
        if (CLayer* last = (--it)->second.last) return last;
    return nullptr;
}

CLayer* LayerDepthIndex::LastBelow(int32_t depth) const { return LastBefore(m_runs.lower_bound(depth)); }

CLayer* LayerDepthIndex::LastAtOrBelow(int32_t depth) const { return LastBefore(m_runs.upper_bound(depth)); }
