// Sequences and curves for tests: a kit package of ACRV and SEQN chunks read through the real chunk
// readers, with the collector off unless a test turns it on, and a clean table afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/TimeLine/Sequence_Class.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/MethodObject.h"
#include "kit/ScopedBuiltins.h"
#include "kit/SequenceWriter.h"

namespace seqfix {

class SequenceTest : public ::testing::Test {
protected:
    kit::ScopedBuiltins builtins;  // the stand-ins registered for the test go with it
    uint8_t* block = nullptr;
    uint8_t savedEnabled = 0;

    void SetUp() override {
        GC_Init();
        savedEnabled = g_GC.enabled;
        g_GC.enabled = 0;
        Sequences_FreeAll();
        Code_ClearLoadError();
        // Another suite may have emptied the object table without a game's end: the shared
        // prototypes are made anew.
        MethodObject_ForgetShared();
        WarmFaces();
    }
    // The first object of a class builds the class's prototype for the process: made here, so that
    // object counts in tests see only the objects themselves.
    static void WarmFaces() {
        for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 17}) SequenceObject_Delete(SequenceTrack_New(kind));
        for (int32_t kind : {1, 2, 3, 4, 5, 6, 7, 13, 14, 15, 16, 17})
            SequenceObject_Delete(new CSequenceKeyframeData(kind));
        SequenceObject_Delete(new CSequenceKeyframe(SEQ_TRACK_GRAPHIC));
        SequenceObject_Delete(new CCurvePoint);
        SequenceObject_Delete(new CAnimationCurveChannel);
        SequenceObject_Delete(new CAnimationCurve);
        SequenceObject_Delete(new CSequenceEvalNode);
        SequenceObject_Delete(new CSequence);
    }
    void TearDown() override {
        Sequences_FreeAll();
        MM_Free(block);
        block = nullptr;
        FreeFaces();
        g_GC.enabled = savedEnabled;
    }
    // The prototypes warmed here (and any a test made) go with the test: left in the object table
    // they would meet the next suite's game end as objects of no class it knows.
    static void FreeFaces() {
        // With the collector off the tables leave what they held to the end of the process: the
        // test's objects go here, each once, owners deleting no children (as the collector does).
        const uint8_t enabled = g_GC.enabled;
        g_GC.enabled = 1;
        for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s) {
            CScriptObject* o = g_GCObjectTable.entries[s];
            if (!o || !IsSequenceKind(o->kind)) continue;
            CScriptObject* accessor = nullptr;
            if (o->kind == OBJECT_KIND_KEYFRAMESTORE) accessor = static_cast<CSequenceKeyframeStore*>(o)->keyframesAccessor;
            CScriptObject::Destroy(o, false);
            if (accessor) CScriptObject::Destroy(accessor, false);
        }
        g_GC.enabled = enabled;
        MethodObject_ForgetShared();
        for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s) {
            CScriptObject* o = g_GCObjectTable.entries[s];
            if (o && IsFacePrototype(o->className)) CScriptObject::Destroy(o, false);
        }
        for (int32_t s = 0; s < g_GCObjectTable.capacity; ++s) {
            const CScriptObject* o = g_GCObjectTable.entries[s];
            EXPECT_FALSE(o && IsFacePrototype(o->className)) << "a face prototype outlived the test: " << o->className;
        }
    }
    static bool IsSequenceKind(int32_t kind) {
        return kind == OBJECT_KIND_SEQUENCE || (kind >= OBJECT_KIND_SEQUENCETRACK && kind <= OBJECT_KIND_KEYFRAMEDATA) ||
               kind == OBJECT_KIND_EVALNODE;
    }
    static bool IsFacePrototype(const char* name) {
        return name && std::strstr(name, "Prototype") &&
               (std::strncmp(name, "Sequence", 8) == 0 || std::strstr(name, "Curve") != nullptr);
    }

    // Writes the curves (ACRV, first) and sequences (SEQN) into a package and reads both; false
    // with Code_LastLoadError when a reader refused.
    bool Load(const std::vector<kit::CurveDef>& curves, const std::vector<kit::SequenceDef>& sequences,
              const std::function<void(kit::Out&, size_t, uint32_t)>& patch = {}) {
        Sequences_FreeAll();
        Code_ClearLoadError();
        kit::Package p(17);
        std::shared_ptr<kit::CurveChunk> c;
        if (!curves.empty()) c = kit::AddCurves(p, curves);
        auto s = kit::AddSequences(p, sequences);
        s->patch = patch;
        const std::vector<uint8_t> bytes = p.Build();
        MM_Free(block);
        block = static_cast<uint8_t*>(MM_Alloc(bytes.size()));
        std::memcpy(block, bytes.data(), bytes.size());
        const PackageSpan span{block, uint32_t(bytes.size())};
        if (c && !AnimCurve_Load(block + c->chunk, c->chunkSize, span)) return false;
        return Sequence_Load(block + s->chunk, s->chunkSize, span);
    }

    static CSequence* Seq(int32_t id) { return g_SequenceManager.GetSequence(id); }
    static std::string Error() { return Code_LastLoadError(); }
};

// The n-th top-level track in file order.
inline CSequenceTrack* TrackAt(CSequence* s, int32_t n) {
    CSequenceTrack* t = s ? s->firstTrack : nullptr;
    while (t && n-- > 0) t = t->next;
    return t;
}

inline kit::TrackDef Track(const std::string& model, std::vector<kit::KeyDef> keys = {}) {
    kit::TrackDef t;
    t.model = model;
    t.keys = std::move(keys);
    return t;
}

}  // namespace seqfix
