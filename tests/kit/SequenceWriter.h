// Test kit: the SEQN and ACRV chunks, and the sequence record a sprite embeds. A test describes
// sequences (message keys, tracks with tags, curves, sub-tracks and keys, event scripts, moments)
// and curves; records are written exactly as described, so a description (or the patch hook) can
// just as well make a corrupt one.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/PackageWriter.h"

namespace kit {

struct CurvePointDef {
    float x = 0, y = 0, inX = 0, inY = 0, outX = 0, outY = 0;
};
struct CurveChannelDef {
    std::string name;
    int32_t type = 0;  // 0 linear, 1 Catmull-Rom, 2 Bezier
    int32_t iterations = 16;
    std::vector<CurvePointDef> points;
};
struct CurveDef {
    std::string name;  // ACRV only (an embedded curve has no name)
    std::vector<CurveChannelDef> channels;
    bool absent = false;  // ACRV: a 0 offset in the table
};

// One channel entry of a key; the fields used follow the list's kind.
struct KeyChannelDef {
    int32_t channel = 0;
    // Graphic sprite, Sequence sequence, SpriteFrames image, Instance object, Audio sound, Text font.
    int32_t index = 0;
    int32_t emitter = -1, playbackMode = 0;  // Audio
    float value = 0;                         // Real
    uint32_t colour = 0;                     // Colour
    int32_t curveIndex = -1;                 // Real, Colour
    std::optional<CurveDef> curve;           // Real, Colour: embedded after the entry
    bool boolValue = false;                  // Bool
    std::string text;                        // String value, Text text (empty: offset 0)
    int32_t wrap = 0, alignment = 0;         // Text
    std::vector<std::string> events;         // message keys
    std::string script;                      // moment keys (empty: name count 0)
};
struct KeyDef {
    float time = 0, length = 0;
    int32_t stretch = 0, disabled = 0;
    std::vector<KeyChannelDef> channels;
};
struct TrackTagDef {
    int32_t kind = 0;
    int32_t linkedId = 0;  // kind 0
};
struct TrackDef {
    std::string model = "GraphicTrack";  // written after the two-character prefix "VT"
    std::string name;
    int32_t subType = 0, traits = 0, evaluateOnce = 0;
    std::vector<TrackTagDef> tags;
    std::vector<CurveDef> curves;
    std::string curveTag = "VTAnimCurve";
    std::vector<TrackDef> subTracks;
    int32_t interpolation = 1;  // Real and Colour lists
    std::vector<KeyDef> keys;
    std::optional<int32_t> keyCount;  // replaces the key count word when set
};
struct EventScriptDef {
    int32_t kind = 0;
    std::string name;
};
struct SequenceDef {
    std::string name;
    int32_t loopMode = 0;
    float speed = 30;
    int32_t speedType = 0;
    float length = 0;
    int32_t xOrigin = 0, yOrigin = 0;
    float volume = 1;
    std::vector<KeyDef> messages;
    std::vector<TrackDef> tracks;
    std::vector<EventScriptDef> scripts;
    std::vector<KeyDef> moments;
    bool absent = false;  // SEQN: a 0 offset in the table
};

// The kind number of a model name (0 for an unknown one).
int32_t TrackKindOf(const std::string& model);

// A sequence record at the current position (also what a sprite embeds).
void WriteSequenceRecord(Out& out, const SequenceDef& sequence);
// A curve record; embedded curves leave the name word 0.
void WriteCurveRecord(Out& out, const CurveDef& curve, bool embedded);

struct SequenceChunk {
    std::vector<SequenceDef> sequences;
    // Run after each record with the bytes so far (cut or patch it to make a corrupt one).
    std::function<void(Out& out, size_t sequence, uint32_t record)> patch;
    uint32_t chunk = 0, chunkSize = 0;  // filled by Build()
    std::vector<uint32_t> records;      // package offset of each record (0 when absent)
    void Write(Out& out);
};
struct CurveChunk {
    std::vector<CurveDef> curves;
    uint32_t chunk = 0, chunkSize = 0;
    std::vector<uint32_t> records;
    void Write(Out& out);
};

std::shared_ptr<SequenceChunk> AddSequences(Package& package, std::vector<SequenceDef> sequences);
std::shared_ptr<CurveChunk> AddCurves(Package& package, std::vector<CurveDef> curves);

// Common keys: one channel each.
KeyDef FrameKey(float time, float length, int32_t image, bool stretch = false);
KeyDef RealKey(float time, float length, float value, bool stretch = false);
KeyDef MessageKey(float time, std::vector<std::string> messages);

}  // namespace kit
