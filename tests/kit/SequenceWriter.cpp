// Test kit: writes SEQN and ACRV chunks and sequence records in the layouts the readers expect.
#include "kit/SequenceWriter.h"

namespace kit {

namespace {

// Serialises described sequences and animation curves into two package chunks. AddSequences and
// AddCurves register a callback on a shared chunk object, and its Write emits an offset table
// followed by the records. A sequence record nests tracks, which nest curves, further tracks and
// keys. The kind number looked up in this table from a track's model name decides whether a key
// list follows and how its entries are laid out. Counts go out ahead of the items they count.
const struct {
    const char* name;
    int32_t kind;
} kModels[] = {
    {"GraphicTrack", 1},   {"AudioTrack", 2},        {"RealTrack", 3},         {"ColourTrack", 4},
    {"BoolTrack", 5},      {"StringTrack", 6},       {"SequenceTrack", 7},     {"ClipMaskTrack", 8},
    {"ClipMask_Mask", 9},  {"ClipMask_Subject", 10}, {"GroupTrack", 11},       {"SpriteFramesTrack", 13},
    {"InstanceTrack", 14}, {"TextTrack", 17},
};

// The channel number comes first for every kind; the words after it depend on the track's kind, so
// a new kind with more than an index needs its own case here.
void WriteEntry(Out& out, int32_t kind, const KeyChannelDef& c) {
    out.U32(uint32_t(c.channel));
    switch (kind) {
        case 2:
            out.U32(uint32_t(c.index));
            out.U32(uint32_t(c.emitter));
            out.U32(uint32_t(c.playbackMode));
            break;
        case 3: case 4:
            if (kind == 3) out.F32(c.value);
            else out.U32(c.colour);
            // This flag tells whether an embedded curve record follows; curveIndex is written
            // either way.
            out.U32(c.curve ? 1u : 0u);
            out.U32(uint32_t(c.curveIndex));
            if (c.curve) WriteCurveRecord(out, *c.curve, true);
            break;
        case 5: out.U32(c.boolValue ? 1u : 0u); break;
        case 6: out.Name(c.text); break;
        case 17:
            out.Name(c.text);
            out.U32(uint32_t(c.wrap));
            out.U32(uint32_t(c.alignment));
            out.U32(uint32_t(c.index));
            break;
        // Kinds 1, 7, 13 and 14 carry just an index, and so does kind 0 from an unknown model
        // name.
        default: out.U32(uint32_t(c.index)); break;
    }
}

void WriteKeyHeader(Out& out, const KeyDef& k) {
    out.F32(k.time);
    out.F32(k.length);
    out.U32(uint32_t(k.stretch));
    out.U32(uint32_t(k.disabled));
    out.U32(uint32_t(k.channels.size()));
}

void WriteTrack(Out& out, const TrackDef& t) {
    out.Name("VT" + t.model);
    out.Name(t.name);
    out.U32(uint32_t(t.subType));
    out.U32(uint32_t(t.traits));
    out.U32(uint32_t(t.evaluateOnce));
    // The three counts stand together ahead of the three lists, so the lists below must keep the
    // same order: tags, curves, sub-tracks.
    out.U32(uint32_t(t.tags.size()));
    out.U32(uint32_t(t.curves.size()));
    out.U32(uint32_t(t.subTracks.size()));
    for (const TrackTagDef& tag : t.tags) {
        out.U32(uint32_t(tag.kind));
        // Only kind 0 has a second word, so tag records differ in length.
        if (tag.kind == 0) out.U32(uint32_t(tag.linkedId));
    }
    for (const CurveDef& c : t.curves) {
        out.Name(t.curveTag);
        WriteCurveRecord(out, c, true);
    }
    // Each sub-track is written whole, with its own descendants and keys, before this track's key
    // list begins.
    for (const TrackDef& sub : t.subTracks) WriteTrack(out, sub);
    const int32_t kind = TrackKindOf(t.model);
    // Group and clip mask tracks end here without even a key count, so keys described on them are
    // not written.
    if (kind >= 8 && kind <= 11) return;
    out.Align(4);
    if (kind == 3 || kind == 4) out.U32(uint32_t(t.interpolation));
    // An override changes the count word alone: keyCount 5 with two keys writes 5 and then two key
    // records.
    out.U32(uint32_t(t.keyCount ? *t.keyCount : int32_t(t.keys.size())));
    for (const KeyDef& k : t.keys) {
        WriteKeyHeader(out, k);
        for (const KeyChannelDef& c : k.channels) WriteEntry(out, kind, c);
    }
}

}  // namespace

int32_t TrackKindOf(const std::string& model) {
    for (const auto& m : kModels)
        if (model == m.name) return m.kind;
    return 0;
}

// An embedded record starts with one zero word in place of the name, a chunk's record with its
// name and then a zero word. From the channel count on, both forms are the same.
void WriteCurveRecord(Out& out, const CurveDef& curve, bool embedded) {
    if (embedded) out.U32(0);
    else out.Name(curve.name);
    if (!embedded) out.U32(0);
    out.U32(uint32_t(curve.channels.size()));
    for (const CurveChannelDef& ch : curve.channels) {
        out.Name(ch.name);
        out.U32(uint32_t(ch.type));
        out.U32(uint32_t(ch.iterations));
        out.U32(uint32_t(ch.points.size()));
        for (const CurvePointDef& p : ch.points)
            for (float v : {p.x, p.y, p.inX, p.inY, p.outX, p.outY}) out.F32(v);
    }
}

void WriteSequenceRecord(Out& out, const SequenceDef& s) {
    out.Name(s.name);
    out.U32(uint32_t(s.loopMode));
    out.F32(s.speed);
    out.U32(uint32_t(s.speedType));
    out.F32(s.length);
    out.U32(uint32_t(s.xOrigin));
    out.U32(uint32_t(s.yOrigin));
    out.F32(s.volume);
    out.U32(uint32_t(s.messages.size()));
    for (const KeyDef& k : s.messages) {
        WriteKeyHeader(out, k);
        for (const KeyChannelDef& c : k.channels) {
            out.U32(uint32_t(c.channel));
            out.U32(uint32_t(c.events.size()));
            for (const std::string& e : c.events) out.Name(e);
        }
    }
    out.U32(uint32_t(s.tracks.size()));
    for (const TrackDef& t : s.tracks) WriteTrack(out, t);
    out.U32(uint32_t(s.scripts.size()));
    for (const EventScriptDef& e : s.scripts) {
        out.U32(uint32_t(e.kind));
        out.Name(e.name);
    }
    out.U32(uint32_t(s.moments.size()));
    for (const KeyDef& k : s.moments) {
        WriteKeyHeader(out, k);
        for (const KeyChannelDef& c : k.channels) {
            out.U32(uint32_t(c.channel));
            // The script name is preceded by its count, 0 or 1, and an empty name writes the count
            // alone.
            out.U32(c.script.empty() ? 0u : 1u);
            if (!c.script.empty()) out.Name(c.script);
        }
    }
}

void SequenceChunk::Write(Out& out) {
    chunk = out.Pos();
    out.U32(1);
    out.U32(uint32_t(sequences.size()));
    const uint32_t table = out.Pos();
    // Reserves one zero word per sequence, as the offsets are not known until the records are
    // written. An absent sequence keeps its 0: with the second of three absent, the word at table
    // + 4 is left alone.
    for (size_t i = 0; i < sequences.size(); ++i) out.U32(0);
    records.assign(sequences.size(), 0);
    for (size_t i = 0; i < sequences.size(); ++i) {
        if (sequences[i].absent) continue;
        out.Align(4);
        records[i] = out.Pos();
        out.Patch32(table + 4 * uint32_t(i), records[i]);
        WriteSequenceRecord(out, sequences[i]);
        // Runs after the table word and records[i] are set, so the hook can change both the record
        // and its offset. Later records start wherever it leaves the output.
        if (patch) patch(out, i, records[i]);
    }
    chunkSize = out.Pos() - chunk;
}

void CurveChunk::Write(Out& out) {
    chunk = out.Pos();
    out.U32(1);
    out.U32(uint32_t(curves.size()));
    const uint32_t table = out.Pos();
    for (size_t i = 0; i < curves.size(); ++i) out.U32(0);
    records.assign(curves.size(), 0);
    for (size_t i = 0; i < curves.size(); ++i) {
        if (curves[i].absent) continue;
        // Unlike sequence records, curve records are not aligned first.
        records[i] = out.Pos();
        out.Patch32(table + 4 * uint32_t(i), records[i]);
        WriteCurveRecord(out, curves[i], false);
    }
    chunkSize = out.Pos() - chunk;
}

// The callback and the caller share the chunk, so a test can still set the patch hook before the
// package is built and read the offsets afterwards.
std::shared_ptr<SequenceChunk> AddSequences(Package& package, std::vector<SequenceDef> sequences) {
    auto chunk = std::make_shared<SequenceChunk>();
    chunk->sequences = std::move(sequences);
    package.AddChunk("SEQN", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

std::shared_ptr<CurveChunk> AddCurves(Package& package, std::vector<CurveDef> curves) {
    auto chunk = std::make_shared<CurveChunk>();
    chunk->curves = std::move(curves);
    package.AddChunk("ACRV", [chunk](Out& out) { chunk->Write(out); });
    return chunk;
}

KeyDef FrameKey(float time, float length, int32_t image, bool stretch) {
    KeyDef k;
    k.time = time;
    k.length = length;
    k.stretch = stretch ? 1 : 0;
    KeyChannelDef c;
    c.index = image;
    k.channels.push_back(c);
    return k;
}

KeyDef RealKey(float time, float length, float value, bool stretch) {
    // FrameKey supplies the single channel that the next line fills; its index stays 0, which a
    // RealTrack entry does not write.
    KeyDef k = FrameKey(time, length, 0, stretch);
    k.channels[0].value = value;
    return k;
}

KeyDef MessageKey(float time, std::vector<std::string> messages) {
    KeyDef k;
    k.time = time;
    KeyChannelDef c;
    c.events = std::move(messages);
    k.channels.push_back(c);
    return k;
}

}  // namespace kit
