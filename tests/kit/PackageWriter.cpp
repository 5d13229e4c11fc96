// Test kit: the game-package writer. Each chunk has its own writer function; Build() lays them out
// in the container and patches names and occurrence chains.
#include "kit/PackageWriter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_map>

namespace kit {

// Stores the bit pattern, not a converted number: 1.0f goes out as 0x3F800000. The copy through
// memcpy avoids reading a float through an integer pointer, which the language does not allow.
void Out::F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    U32(bits);
}

// Overwrites four bytes that were already written, lowest byte first: 0x01020304 becomes 04 03 02
// 01. It cannot extend the output; a position past the end makes at() throw, so the placeholder
// has to be written first.
void Out::Patch32(uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.at(at + i) = uint8_t(v >> (8 * i));
}

// Inverse of Patch32. Each byte is widened before its shift so that a top byte of 0x80 or more
// does not land in the sign bit of an int.
uint32_t Out::Read32(uint32_t at) const {
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16 |
           uint32_t(bytes.at(at + 3)) << 24;
}

// Writes a 0 word and notes its position, since the text's offset is unknown until STRG is laid
// out; Build() fills it in at the end. An empty text is not noted, so its word stays 0.
void Out::Name(const std::string& text) {
    if (!text.empty()) nameUses.push_back({Pos(), text});
    U32(0);
}

// The returned index is what events, scripts, rooms and AddSharedCode use to refer to this code.
int Package::AddCode(const std::string& name, const std::string& source, uint16_t locals, uint16_t args) {
    CodeEntry e;
    e.name = name;
    e.code = Assemble(source);
    e.locals = locals;
    e.args = args;
    return AddCode(std::move(e));
}

int Package::AddCode(CodeEntry entry) {
    code.push_back(std::move(entry));
    return int(code.size()) - 1;
}

// Adds an entry that runs another entry's bytecode from a label, or from its beginning when the
// label is empty. With a label, the owner must already have been added, because the label is
// looked up in its assembled code. The owner must hold bytecode of its own: sharing is followed
// for one step, not through a chain of shared entries.
int Package::AddSharedCode(const std::string& name, int sharedWith, const std::string& label, uint16_t locals,
                           uint16_t args) {
    CodeEntry e;
    e.name = name;
    e.sharedWith = sharedWith;
    e.start = label.empty() ? 0 : code.at(size_t(sharedWith)).code.Label(label);
    e.locals = locals;
    e.args = args;
    return AddCode(std::move(e));
}

// Returns the index of the first equal string, so adding a text twice gives the same index and
// leaves the list unchanged.
int Package::AddString(const std::string& text) {
    auto it = std::find(strings.begin(), strings.end(), text);
    if (it != strings.end()) return int(it - strings.begin());
    strings.push_back(text);
    return int(strings.size()) - 1;
}

// The id is exactly four characters, copied without a terminator. The writer is kept and runs
// during Build(), once per build, so whatever it captures must live until then. Extra chunks come
// out in the order they were added.
void Package::AddChunk(const char id[4], std::function<void(Out&)> write) {
    Extra e;
    std::memcpy(e.id, id, 4);
    e.write = std::move(write);
    extra_.push_back(std::move(e));
}

const Code& Package::BytecodeOf(size_t entry) const {
    const CodeEntry& e = code[entry];
    return e.sharedWith >= 0 ? code.at(size_t(e.sharedWith)).code : e.code;
}

// The size is known after the body has run, so a 0 holds its place. It leaves out the 8-byte head:
// with the size word at 104 and a 12-byte body, the end is 120 and the stored size 120 - 104 - 4 =
// 12. Returns where the body starts, here 108.
uint32_t WriteChunk(Out& out, const char id[4], const std::function<void(Out&)>& body) {
    for (int i = 0; i < 4; ++i) out.U8(uint8_t(id[i]));
    const uint32_t sizeAt = out.Pos();
    out.U32(0);
    body(out);
    out.Patch32(sizeAt, out.Pos() - sizeAt - 4);
    return sizeAt + 4;
}

// Chunks written by the body are counted in the outer size together with their own 8-byte heads.
void WriteForm(Out& out, const std::function<void(Out&)>& body) { WriteChunk(out, "FORM", body); }

// A negative slot means that the chunk has no place in the layout arrays; Build() notes such a
// position itself where it is wanted.
void Package::Chunk(Out& out, const char id[4], int slot, const std::function<void(Out&)>& body) {
    const uint32_t data = WriteChunk(out, id, body);
    if (slot >= 0) {
        layout.chunk[slot] = data;
        layout.chunkSize[slot] = out.Pos() - data;
    }
}

// The header grows with the version, and each gate adds its fields behind the earlier ones, so
// their order must stay. The room count therefore moves: it sits 44 bytes in before version 8, 100
// bytes in at version 8 and 128 bytes in from version 14 on.
void Package::WriteGEN8(Out& out) {
    const uint32_t base = out.Pos();
    const Gen8& g = gen8;
    out.U8(g.debugDisabled);
    out.U8(version);
    out.U16(0);
    out.U32(0);
    out.Name(g.config);
    out.U32(g.lastInstanceId);
    out.U32(g.lastTileId);
    out.U32(g.gameId);
    out.Zeros(16);
    out.Name(g.project);
    if (version >= 8) {
        out.U32(uint32_t(g.major));
        out.Zeros(12);
        out.U32(g.windowWidth);
        out.U32(g.windowHeight);
        out.U32(g.windowFlags);
        out.Zeros(28);
        if (version >= 10) out.Name(g.display);
        if (version >= 11) out.U64(0);
        if (version >= 12) out.U64(g.featureBits);
        if (version >= 13) out.U32(0);
        if (version >= 14) out.U32(g.debuggerPort);
    }
    (void)base;
    out.U32(uint32_t(g.roomOrder.size()));
    for (uint32_t r : g.roomOrder) out.U32(r);
    // The game speed follows the room order, so its position depends on the number of rooms. It
    // needs both the later header version and a major version above 1.
    if (version >= 14 && g.major > 1) {
        out.Zeros(40);
        out.F32(g.gameSpeed);
    }
}

// Each string is stored as u32 length, the bytes and a terminating zero; the table's offsets
// address the length, every other name reference addresses the text itself.
void Package::WriteSTRG(Out& out) {
    // Build() interns the names noted so far before calling this, because a string added later
    // would have neither a table slot nor a text offset.
    out.U32(uint32_t(strings.size()));
    uint32_t table = out.Pos();
    out.Zeros(4 * strings.size());
    for (size_t i = 0; i < strings.size(); ++i) {
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.U32(uint32_t(strings[i].size()));
        // Noted after the length word, so this is the offset of the text itself; Build() looks it
        // up for each name reference. If the list holds the same text twice, the later copy's
        // offset is kept, and it spells the same.
        textAt_[strings[i]] = out.Pos();
        for (char c : strings[i]) out.U8(uint8_t(c));
        out.U8(0);
        // Keeps the next length word aligned: "abcd" takes 4 + 4 + 1 = 9 bytes and is padded to
        // 12.
        out.Align(4);
    }
}

// Writes the code entries and notes in the layout where each one's bytecode landed. WriteVARI and
// WriteFUNC turn instruction offsets into package offsets with those positions, so this has to run
// before them.
void Package::WriteCODE(Out& out) {
    const bool nl = NewLayout();
    out.U32(uint32_t(code.size()));
    uint32_t table = out.Pos();
    out.Zeros(4 * code.size());
    layout.codeEntry.assign(code.size(), 0);
    layout.bytecode.assign(code.size(), 0);

    if (!nl) {
        // Old layout: the instructions follow the 8-byte head, in the old opcode numbering.
        for (size_t i = 0; i < code.size(); ++i) {
            const CodeEntry& e = code[i];
            // An absent entry keeps its index but has a 0 in the table and in the layout.
            if (e.absent) continue;
            // The head here has just a name and a size, with the code right behind it, so there is
            // no field that could point at another entry's code.
            if (e.sharedWith >= 0) throw AsmError("old-layout code entries cannot share bytecode");
            layout.codeEntry[i] = out.Pos();
            out.Patch32(table + uint32_t(4 * i), out.Pos());
            out.Name(e.name);
            out.U32(uint32_t(e.code.bytes.size()));
            uint32_t at = out.Pos();
            layout.bytecode[i] = at;
            out.Raw(e.code.bytes);
            // Converts the copy in the output, not the assembled code, so the package can be built
            // again. Only the listed instruction words are rewritten; the operand words between
            // them stay as assembled.
            for (uint32_t ins : e.code.instructions) out.Patch32(at + ins, ToLegacyWord(out.Read32(at + ins)));
        }
        return;
    }

    // New layout: all 20-byte heads first, then the bytecode blocks they point at.
    std::vector<uint32_t> head(code.size(), 0);
    // First pass: reserves the heads, so that each one's position is fixed before any bytecode
    // follows.
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i].absent) continue;
        head[i] = out.Pos();
        layout.codeEntry[i] = out.Pos();
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Zeros(20);
    }
    // Second pass: writes a block for each entry that owns its bytecode. Shared entries get none.
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i].absent || code[i].sharedWith >= 0) continue;
        out.Align(4);
        layout.bytecode[i] = out.Pos();
        out.Raw(code[i].code.bytes);
    }
    // Third pass: fills in the heads. It waits until the blocks are placed because a shared entry
    // may name an owner that comes later in the list.
    for (size_t i = 0; i < code.size(); ++i) {
        const CodeEntry& e = code[i];
        if (e.absent) continue;
        uint32_t at = head[i];
        uint32_t blob = e.sharedWith >= 0 ? layout.bytecode.at(size_t(e.sharedWith)) : layout.bytecode[i];
        if (e.sharedWith >= 0) layout.bytecode[i] = blob;
        // Name() would append a new word, but this one is already reserved, so the reference is
        // noted by hand at the head's first word.
        if (!e.name.empty()) out.nameUses.push_back({at, e.name});
        // A shared entry gives the size of the owner's whole block; the start field at +16 says
        // where in the block it begins.
        out.Patch32(at + 4, uint32_t(BytecodeOf(i).bytes.size()));
        // The low half holds the locals, the high half 13 bits of argument count with 3 flag bits
        // above them. Locals 2, args 1 and flags 1 give 0x20010002.
        out.Patch32(at + 8, uint32_t(e.locals) | uint32_t((e.args & 0x1FFF) | ((e.flags & 7) << 13)) << 16);
        // The block's position is stored relative to this field, not to the package: a head at 100
        // with its block at 200 stores 200 - 112 = 88.
        out.Patch32(at + 12, blob - (at + 12));
        out.Patch32(at + 16, e.start);
    }
}

namespace {
// Lays a chain through the occurrences: each link word gets the distance to the next occurrence
// in its low bits (the last gets 0), keeping the bits above.
void LayChain(Out& out, std::vector<uint32_t> sites, uint32_t linkOffset, uint32_t keepMask) {
    // Distances must run forward, so the sites are put in ascending order first; the vector is a
    // copy and the caller's order is kept. Sites 40, 100 and 180 get the distances 60, 80 and 0.
    // The link word lies linkOffset bytes after its site, while the distance is measured from site
    // to site.
    std::sort(sites.begin(), sites.end());
    for (size_t k = 0; k < sites.size(); ++k) {
        uint32_t link = sites[k] + linkOffset;
        uint32_t dist = k + 1 < sites.size() ? sites[k + 1] - sites[k] : 0;
        out.Patch32(link, (out.Read32(link) & keepMask) | (dist & ~keepMask));
    }
}

// Three selectors stay separate instance types; any other, an object index for example, counts as
// -1. References to one name through different objects thus end up in one group.
int32_t VariInstanceType(int32_t selector) {
    return (selector == -5 || selector == -6 || selector == -7) ? selector : -1;
}
}  // namespace

// Gathers the references to each variable from the assembled code, then writes one record per
// group and threads the references into a chain inside the bytecode that WriteCODE has already put
// in the output. The chain starts at the lowest reference, whose offset the record holds.
void Package::WriteVARI(Out& out) {
    const bool nl = NewLayout();
    struct Group {
        std::string name;
        int32_t type;
        std::vector<uint32_t> sites;
    };
    std::vector<Group> groups;
    // Group of each name (old layout) or name and instance type (new), found through an index.
    std::unordered_map<std::string, size_t> byKey;
    // Finds or creates a group. The returned reference holds until the next new group, which may
    // move the vector's storage, so callers use it at once.
    auto group = [&](const std::string& name, int32_t type) -> Group& {
        std::string key = name;
        // The zero character keeps the name and the type apart in the key. In the new layout "x"
        // with type -5 and "x" with type -1 are two groups; in the old layout they are one.
        if (nl) key.append(1, '\0').append(std::to_string(type));
        const auto [it, added] = byKey.emplace(std::move(key), groups.size());
        if (added) groups.push_back({name, type, {}});
        return groups[it->second];
    };
    // Declared variables come first, so they take the lowest ordinals in the order given. One that
    // no code refers to is still written, with count 0 and first offset 0.
    for (const DeclaredVariable& d : declared) group(d.name, d.instanceType);
    for (size_t i = 0; i < code.size(); ++i) {
        // Shared entries are passed over because their owner's references are the same words;
        // counting them again would put each site in the chain twice.
        if (code[i].absent || code[i].sharedWith >= 0) continue;
        for (const VarRef& v : code[i].code.vars)
            group(v.name, VariInstanceType(v.selector)).sites.push_back(layout.bytecode[i] + v.at);
    }

    // The new layout opens with three totals: groups of type -5, groups of type -1 and the largest
    // local count of any code entry. Each can be overridden, so a test can write a total that does
    // not match the records.
    if (nl) {
        uint32_t globals = 0, instances = 0, locals = 0;
        for (const Group& g : groups) {
            globals += g.type == -5;
            instances += g.type == -1;
        }
        for (const CodeEntry& e : code) locals = std::max<uint32_t>(locals, e.locals);
        out.U32(globalCount.value_or(globals));
        out.U32(instanceCount.value_or(instances));
        out.U32(maxLocals.value_or(locals));
    }
    int32_t ordinal = 0;
    for (const Group& g : groups) {
        out.Name(g.name);
        if (nl) {
            out.U32(uint32_t(g.type));
            // One running number across the groups of every type, not one per type.
            out.U32(uint32_t(ordinal++));
        }
        out.U32(uint32_t(g.sites.size()));
        std::vector<uint32_t> sorted = g.sites;
        std::sort(sorted.begin(), sorted.end());
        out.U32(sorted.empty() ? 0 : sorted[0]);
        // The distance sits in bits 0-27 (new) or 0-28 (old) of the operand word after the instruction.
        LayChain(out, g.sites, 4, nl ? 0xF0000000u : 0xE0000000u);
    }
}

// Like WriteVARI, but grouped by name alone, with functions in order of first use. A group is
// created together with its first reference, so each has at least one site and sites[0] exists.
void Package::WriteFUNC(Out& out) {
    const bool nl = NewLayout();
    std::vector<std::pair<std::string, std::vector<uint32_t>>> funcs;
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < code.size(); ++i) {
        if (code[i].absent || code[i].sharedWith >= 0) continue;
        for (const FuncRef& f : code[i].code.funcs) {
            const auto [it, added] = byName.emplace(f.name, funcs.size());
            if (added) funcs.push_back({f.name, {}});
            // New layout: the chain runs through the operand words; old: through the instructions.
            funcs[it->second].second.push_back(layout.bytecode[i] + f.at + (nl ? 4 : 0));
        }
    }
    if (nl) out.U32(uint32_t(funcs.size()));
    for (auto& [name, sites] : funcs) {
        std::sort(sites.begin(), sites.end());
        out.Name(name);
        out.U32(uint32_t(sites.size()));
        out.U32(sites[0]);
        // Both layouts put the link in the operand word. For an instruction at 200 the new layout
        // lists site 204 with link offset 0, the old one site 200 with link offset 4; either way
        // the word at 204 is written. The mask 0 gives the distance the whole word.
        LayChain(out, sites, nl ? 0 : 4, 0);
    }
    if (!nl) return;
    // Entries without local names get no list, so the lists are counted before they are written.
    uint32_t lists = 0;
    for (const CodeEntry& e : code) lists += !e.localNames.empty();
    out.U32(lists);
    for (const CodeEntry& e : code) {
        if (e.localNames.empty()) continue;
        out.U32(uint32_t(e.localNames.size()));
        out.Name(e.name);
        for (size_t k = 0; k < e.localNames.size(); ++k) {
            out.U32(uint32_t(k));
            out.Name(e.localNames[k]);
        }
    }
}

// Build() calls this only when options is set, as it is dereferenced without a test. The two
// layouts differ in their fixed part, 60 bytes with the flag word against 140 without it; the
// named options follow in the same form.
void Package::WriteOPTN(Out& out) {
    const OptionsDef& o = *options;
    const uint32_t start = out.Pos();
    uint32_t countAt;
    if (o.flagLayout) {
        out.U32(0x80000000u);
        out.U32(o.format);
        out.U32(o.flags);
        out.U32(0);
        out.Zeros(4);  // 16
        out.U32(o.windowColour);
        out.Zeros(36);  // 24 .. 59
        countAt = out.Pos();
    } else {
        out.Zeros(140);
        // Field positions count from the start of the chunk's data and must lie within the 140
        // bytes, so the last possible one is 136.
        for (auto [at, v] : o.fields) out.Patch32(start + at, v);
        countAt = out.Pos();
    }
    (void)countAt;
    out.U32(uint32_t(o.named.size()));
    for (const auto& [name, value] : o.named) {
        out.Name(name);
        out.Name(value);
    }
}

// The entry names are written once, then each language gives its texts in that same order. A
// language with fewer texts than entries is filled up with empty names, which become 0 words, and
// surplus texts are dropped, so the blocks are equally long: with 3 entries each has 2 + 3 words.
void Package::WriteLANG(Out& out) {
    out.U32(1);
    out.U32(uint32_t(languages.size()));
    out.U32(uint32_t(languageEntries.size()));
    for (const std::string& e : languageEntries) out.Name(e);
    for (const LanguageDef& l : languages) {
        out.Name(l.name);
        out.Name(l.second);
        for (size_t i = 0; i < languageEntries.size(); ++i) out.Name(i < l.texts.size() ? l.texts[i] : "");
    }
}

void Package::WriteOBJT(Out& out) {
    out.U32(uint32_t(objects.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectDef& d = objects[i];
        if (d.absent) continue;
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Name(d.name);
        out.U32(uint32_t(d.sprite));
        out.U32(d.visible);
        out.U32(d.managed);
        out.U32(d.solid);
        out.U32(uint32_t(d.depth));
        out.U32(d.persistent);
        out.U32(uint32_t(d.parent));
        out.U32(uint32_t(d.mask));
        // Physics fields exist from version 6. Version 9 puts three more words between the vertex
        // count and the vertices, so the count does not directly precede the points in the later
        // form.
        if (version >= 6) {
            out.U32(d.usesPhysics);
            out.U32(d.sensor);
            out.U32(uint32_t(d.physicsShape));
            out.F32(d.density);
            out.F32(d.restitution);
            out.U32(uint32_t(d.collisionGroup));
            out.F32(d.linearDamping);
            out.F32(d.angularDamping);
            out.U32(uint32_t(d.vertices.size()));
            if (version >= 9) {
                out.F32(d.friction);
                out.U32(d.awake);
                out.U32(d.kinematic);
            }
            for (auto [x, y] : d.vertices) {
                out.F32(x);
                out.F32(y);
            }
        }
        // Event table: one list per type up to the highest used.
        int32_t types = 0;
        // The table is indexed by event type, so it must reach the highest type used: events of
        // types 0 and 3 need four slots, of which 1 and 2 stay 0. With no events the count is 0.
        for (const ObjectEvent& e : d.events) types = std::max(types, e.type + 1);
        out.U32(uint32_t(types));
        const uint32_t lists = out.Pos();
        out.Zeros(4 * size_t(types));
        for (int32_t t = 0; t < types; ++t) {
            // Collects the events of one type in the order the object lists them. The pointers
            // refer to the object's own vector, which does not change here.
            std::vector<const ObjectEvent*> of;
            for (const ObjectEvent& e : d.events)
                if (e.type == t) of.push_back(&e);
            if (of.empty()) continue;
            out.Patch32(lists + uint32_t(4 * t), out.Pos());
            out.U32(uint32_t(of.size()));
            const uint32_t entries = out.Pos();
            out.Zeros(4 * of.size());
            for (size_t k = 0; k < of.size(); ++k) {
                out.Patch32(entries + uint32_t(4 * k), out.Pos());
                out.U32(uint32_t(of[k]->subtype));
                // An event without code is still listed, with an action count of 0.
                if (of[k]->codeIndex < 0) {
                    out.U32(0);
                    continue;
                }
                out.U32(1);
                out.U32(out.Pos() + 4);  // the action record follows its offset
                // The action record is 64 bytes, zero except for the code index at offset 32.
                out.Zeros(32);
                out.U32(uint32_t(of[k]->codeIndex));
                out.Zeros(28);
            }
        }
    }
}

// ROOM: count, the entries' offsets, then each entry followed by its lists {count, offsets} and
// their records.
void Package::WriteROOM(Out& out) {
    out.U32(uint32_t(rooms.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * rooms.size());
    for (size_t i = 0; i < rooms.size(); ++i) {
        const RoomDef& r = rooms[i];
        if (r.absent) continue;
        const uint32_t entry = out.Pos();
        out.Patch32(table + uint32_t(4 * i), entry);
        out.Name(r.name);
        out.Name(r.caption);
        out.U32(uint32_t(r.width));
        out.U32(uint32_t(r.height));
        out.U32(uint32_t(r.speed));
        out.U32(r.persistent);
        out.U32(uint32_t(r.colour));
        out.U32(uint32_t(r.showColour));
        out.U32(uint32_t(r.creationCode));
        out.U32(r.flags);
        // Four words for the offsets of the background, view, instance and tile lists, filled in
        // by the list helper below through slot numbers 0 to 3.
        const uint32_t lists = out.Pos();
        out.Zeros(16);
        if (version > 5) {
            out.U32(r.physics);
            out.Zeros(16);
            out.F32(r.gravityX);
            out.F32(r.gravityY);
            out.F32(r.pixelsToMetres);
        }
        // The flags decide how many further offsets follow: none below 0x20000, one for the layers
        // from there on, and a second for the sequences from 0x30000. The position is noted here
        // because those lists are written after the four older ones.
        const uint32_t layerListAt = out.Pos();
        if (r.flags > 0x1FFFF) out.U32(0);
        if (r.flags > 0x2FFFF) out.U32(0);
        // Each list: its count and offsets, then its records.
        auto list = [&](uint32_t slot, size_t count, const std::function<void(size_t)>& record) {
            out.Patch32(lists + 4 * slot, out.Pos());
            out.U32(uint32_t(count));
            const uint32_t offsets = out.Pos();
            out.Zeros(4 * count);
            for (size_t k = 0; k < count; ++k) {
                out.Patch32(offsets + uint32_t(4 * k), out.Pos());
                record(k);
            }
        };
        list(0, r.backgrounds.size(), [&](size_t k) {
            const RoomBackgroundDef& b = r.backgrounds[k];
            for (int32_t v : {int32_t(b.visible), int32_t(b.foreground), b.index, b.x, b.y, int32_t(b.htiled),
                              int32_t(b.vtiled), b.hspeed, b.vspeed, int32_t(b.stretch)})
                out.U32(uint32_t(v));
        });
        list(1, r.views.size(), [&](size_t k) {
            const RoomViewDef& v = r.views[k];
            for (int32_t f : {int32_t(v.visible), v.xview, v.yview, v.wview, v.hview, v.xport, v.yport, v.wport,
                              v.hport, v.hborder, v.vborder, v.hspeed, v.vspeed, v.object})
                out.U32(uint32_t(f));
        });
        list(2, r.instances.size(), [&](size_t k) {
            const RoomInstanceDef& d = r.instances[k];
            out.U32(uint32_t(d.x));
            out.U32(uint32_t(d.y));
            out.U32(uint32_t(d.object));
            out.U32(uint32_t(d.id));
            out.U32(uint32_t(d.creationCode));
            out.F32(d.xscale);
            out.F32(d.yscale);
            out.F32(d.imageSpeed);
            out.U32(uint32_t(d.imageIndex));
            out.U32(d.colour);
            out.F32(d.angle);
            out.U32(uint32_t(d.preCreateCode));
        });
        list(3, r.tiles.size(), [&](size_t k) {
            const RoomTileDef& t = r.tiles[k];
            for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) out.U32(uint32_t(v));
            out.F32(t.xscale);
            out.F32(t.yscale);
            out.U32(t.colour);
        });
        // Gives each room a slot, so that an absent room or one without layers has an empty list.
        // After the first room that gets here, the call changes nothing.
        layout.layer.resize(rooms.size());
        if (r.flags > 0x1FFFF && !r.layers.empty()) WriteLayers(out, r, layerListAt, layout.layer[i]);
        // A set sequenceCount is written in place of the real number, even with no sequences, so
        // the count may differ from the indices that follow. Without either, the offset stays 0.
        if (r.flags > 0x2FFFF && (!r.sequences.empty() || r.sequenceCount)) {
            out.Align(4);
            out.Patch32(layerListAt + 4, out.Pos());
            out.U32(r.sequenceCount ? *r.sequenceCount : uint32_t(r.sequences.size()));
            for (int32_t index : r.sequences) out.U32(uint32_t(index));
        }
    }
}

// The layer list {count, offsets} and each layer record with its effect entries and kind data.
void Package::WriteLayers(Out& out, const RoomDef& r, uint32_t listAt, std::vector<uint32_t>& at) {
    // Writes one room's layers and patches the list's position into the room entry at listAt. The
    // offset of each layer record is also appended to `at`, where a test can find it after the
    // build.
    out.Align(4);
    out.Patch32(listAt, out.Pos());
    out.U32(uint32_t(r.layers.size()));
    const uint32_t offsets = out.Pos();
    out.Zeros(4 * r.layers.size());
    auto tile = [&](const RoomTileDef& t) {
        for (int32_t v : {t.x, t.y, t.background, t.left, t.top, t.width, t.height, t.depth, t.id}) out.U32(uint32_t(v));
        out.F32(t.xscale);
        out.F32(t.yscale);
        out.U32(t.colour);
    };
    // Sprites and sequences on an asset layer use the same record form, so one helper serves both.
    auto asset = [&](const LayerSpriteDef& s) {
        out.Name(s.name);
        for (int32_t v : {s.sprite, s.x, s.y}) out.U32(uint32_t(v));
        out.F32(s.xscale);
        out.F32(s.yscale);
        out.U32(s.colour);
        out.F32(s.speed);
        out.U32(uint32_t(s.speedType));
        out.F32(s.position);
        out.F32(s.angle);
    };
    // A list {count, offsets} of records written by `record`, its offset patched at `slot`.
    auto list = [&](uint32_t slot, size_t count, const std::function<void(size_t)>& record) {
        out.Patch32(slot, out.Pos());
        out.U32(uint32_t(count));
        const uint32_t table = out.Pos();
        out.Zeros(4 * count);
        for (size_t k = 0; k < count; ++k) {
            out.Patch32(table + uint32_t(4 * k), out.Pos());
            record(k);
        }
    };
    for (size_t k = 0; k < r.layers.size(); ++k) {
        const RoomLayerDef& l = r.layers[k];
        out.Align(4);
        at.push_back(out.Pos());
        out.Patch32(offsets + uint32_t(4 * k), out.Pos());
        out.Name(l.name);
        out.U32(uint32_t(l.id));
        out.U32(uint32_t(l.kind));
        out.U32(uint32_t(l.depth));
        out.F32(l.xOffset);
        out.F32(l.yOffset);
        out.F32(l.hSpeed);
        out.F32(l.vSpeed);
        out.U32(uint32_t(l.visible));
        out.U32(uint32_t(l.effectEnabled));
        out.Name(l.effectType);
        out.U32(uint32_t(l.effectParams.size()));
        // The effect parameters sit inside the record without an offset table, so the kind data
        // behind them starts at a position that depends on their number.
        for (const LayerEffectParamDef& p : l.effectParams) {
            out.U32(uint32_t(p.type));
            out.Name(p.name);
            out.Name(p.value);
        }
        // What follows the common part depends on the kind. A kind outside 1 to 4 gets nothing
        // more, leaving a record of the common fields alone.
        switch (l.kind) {
            case 1: {
                const LayerBackgroundDef& b = l.background;
                for (int32_t v : {b.visible, b.foreground, b.sprite, b.htiled, b.vtiled, b.stretch}) out.U32(uint32_t(v));
                out.U32(b.colour);
                out.F32(b.imageIndex);
                out.F32(b.imageSpeed);
                out.U32(uint32_t(b.speedType));
                break;
            }
            case 2:
                out.U32(uint32_t(l.instances.size()));
                for (int32_t id : l.instances) out.U32(uint32_t(id));
                break;
            case 3: {
                // Three offsets come first, for the tiles, sprites and sequences. An empty list
                // still gets an offset, pointing at a count of 0.
                const uint32_t lists = out.Pos();
                out.Zeros(12);
                list(lists, l.tiles.size(), [&](size_t n) { tile(l.tiles[n]); });
                list(lists + 4, l.sprites.size(), [&](size_t n) { asset(l.sprites[n]); });
                list(lists + 8, l.sequences.size(), [&](size_t n) { asset(l.sequences[n]); });
                break;
            }
            case 4:
                out.U32(uint32_t(l.tileset));
                out.U32(uint32_t(l.width));
                out.U32(uint32_t(l.height));
                // The cells follow without a count of their own; just the width and height before
                // them describe how many there are, for example 12 for 4 x 3.
                for (uint32_t c : l.cells) out.U32(c);
                break;
            default: break;
        }
    }
}

// Builds the package in one pass over the output, then patches what could not be known earlier.
// Strings come first because the bytecode needs their indices; the chunks follow in an order where
// later ones use positions noted by earlier ones; names are resolved last. The layout is reset but
// strings interned here stay in the package, so another build finds them at the same indices.
std::vector<uint8_t> Package::Build() {
    layout = Layout{};
    textAt_.clear();
    // Interns as AddString does (the first equal string's index), through an index of the strings:
    // a large game names thousands, too many to search one by one for each.
    std::unordered_map<std::string, uint32_t> index;
    index.reserve(strings.size());
    // emplace keeps an existing key, so a text listed twice maps to its first index.
    for (size_t i = 0; i < strings.size(); ++i) index.emplace(strings[i], uint32_t(i));
    auto intern = [&](const std::string& text) {
        const auto [it, added] = index.emplace(text, uint32_t(strings.size()));
        if (added) strings.push_back(text);
        return it->second;
    };
    // String operands given as text become STRG indices.
    for (CodeEntry& e : code)
        for (const StringRef& s : e.code.strings) {
            // The index goes into the package's own bytecode, which WriteCODE copies later, so
            // this loop must come before the CODE chunk. Strings are only appended during a build,
            // so an index stays valid once written.
            uint32_t idx = intern(s.text);
            for (int i = 0; i < 4; ++i) e.code.bytes.at(s.at + i) = uint8_t(idx >> (8 * i));
        }

    Out out;
    out.U32(0x4D524F46u);  // "FORM"
    out.U32(0);
    if (writeGen8) Chunk(out, "GEN8", kGEN8, [&](Out& o) { WriteGEN8(o); });
    // Scripts come before the code, as a packaging tool lays them out: the function chunk resolves
    // script names as it is read.
    if (!scripts.empty()) Chunk(out, "SCPT", kSCPT, [&](Out& o) { WriteSCPT(o); });
    if (writeCode) Chunk(out, "CODE", kCODE, [&](Out& o) { WriteCODE(o); });
    // VARI and FUNC read the bytecode positions and patch links into the code already written, so
    // both have to follow CODE.
    if (writeVari) {
        if (!writeCode) throw AsmError("VARI needs the CODE chunk to lay its chains");
        Chunk(out, "VARI", kVARI, [&](Out& o) { WriteVARI(o); });
    }
    if (writeFunc) {
        if (!writeCode) throw AsmError("FUNC needs the CODE chunk to lay its chains");
        Chunk(out, "FUNC", kFUNC, [&](Out& o) { WriteFUNC(o); });
    }
    if (!globalInit.empty()) Chunk(out, "GLOB", kGLOB, [&](Out& o) { WriteGLOB(o); });
    if (options) Chunk(out, "OPTN", kOPTN, [&](Out& o) { WriteOPTN(o); });
    if (writeLang) Chunk(out, "LANG", kLANG, [&](Out& o) { WriteLANG(o); });
    if (writeObjt || !objects.empty()) Chunk(out, "OBJT", kOBJT, [&](Out& o) { WriteOBJT(o); });
    if (!rooms.empty()) Chunk(out, "ROOM", -1, [&](Out& o) { WriteROOM(o); });
    if (!sounds.empty()) Chunk(out, "SOND", kSOND, [&](Out& o) { WriteSOND(o); });
    if (!audioGroups.empty()) Chunk(out, "AGRP", kAGRP, [&](Out& o) { WriteAGRP(o); });
    if (!audio.empty()) Chunk(out, "AUDO", kAUDO, [&](Out& o) { WriteAUDO(o); });
    // Groups and entries before the textures: the TXTR reader maps both as it finishes.
    if (!textureGroups.empty()) Chunk(out, "TGIN", -1, [&](Out& o) { layout.tgin = o.Pos(); WriteTGIN(o); });
    // This must also precede EMBI, which takes its entry offsets from the positions noted here.
    if (!pageEntries.empty()) Chunk(out, "TPAG", -1, [&](Out& o) { layout.tpag = o.Pos(); WriteTPAG(o); });
    if (!textures.empty()) Chunk(out, "TXTR", -1, [&](Out& o) { layout.txtr = o.Pos(); WriteTXTR(o); });
    if (!embeddedImages.empty()) Chunk(out, "EMBI", -1, [&](Out& o) { layout.embi = o.Pos(); WriteEMBI(o); });
    if (!extraChunksLast)
        for (const Extra& e : extra_) Chunk(out, e.id, -1, e.write);
    // Every name referenced so far goes into the strings, then the references are patched.
    for (auto& use : out.nameUses) intern(use.second);
    // Has to follow the interning above, and is the point after which new names can no longer get
    // a text.
    if (writeStrg) Chunk(out, "STRG", kSTRG, [&](Out& o) { WriteSTRG(o); });
    // A chunk written here can name only texts that are already in the strings; any other ends in
    // the error below. Whoever adds such a chunk must therefore call AddString beforehand.
    if (extraChunksLast)
        for (const Extra& e : extra_) Chunk(out, e.id, -1, e.write);
    // Patching waits until the last chunk, so references from chunks written after STRG are
    // covered too.
    for (auto& [at, text] : out.nameUses) {
        auto it = textAt_.find(text);
        if (it == textAt_.end()) throw AsmError("name '" + text + "' has no string (STRG not written)");
        out.Patch32(at, it->second);
    }
    // The outer size leaves out the 8-byte head, as in WriteChunk.
    out.Patch32(4, out.Pos() - 8);
    return std::move(out.bytes);
}

// SOND: count, the records' offsets, then the 36-byte records.
void Package::WriteSOND(Out& out) {
    out.U32(uint32_t(sounds.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * sounds.size());
    layout.sound.assign(sounds.size(), 0);
    for (size_t i = 0; i < sounds.size(); ++i) {
        const SoundDef& d = sounds[i];
        // An absent sound keeps its number, with a 0 in both the table and the layout.
        if (d.absent) continue;
        layout.sound[i] = out.Pos();
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Name(d.name);
        out.U32(uint32_t(d.kind));
        out.U32(0);
        out.Name(d.file);
        out.U32(0);
        out.F32(d.volume);
        out.U32(0);
        out.U32(uint32_t(d.group));
        out.U32(uint32_t(d.audioIndex));
    }
}

// AGRP: count, the records' offsets, then the records {name offset}.
void Package::WriteAGRP(Out& out) {
    out.U32(uint32_t(audioGroups.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * audioGroups.size());
    for (size_t i = 0; i < audioGroups.size(); ++i) {
        // The table points at a record that in turn holds the name's offset, so reaching the text
        // takes two steps.
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Name(audioGroups[i]);
    }
}

// AUDO: count, the entries' offsets, then each entry {byte count, bytes}, 4-byte aligned.
void Package::WriteAUDO(Out& out) {
    out.U32(uint32_t(audio.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * audio.size());
    layout.audioEntry.assign(audio.size(), 0);
    for (size_t j = 0; j < audio.size(); ++j) {
        // A missing entry leaves a 0 offset, whereas one that is present but empty is written with
        // a byte count of 0.
        if (!audio[j]) continue;
        // Sound data may have any length, so each entry is aligned anew. After 5 bytes of data 3
        // bytes of padding follow, but the stored count stays 5.
        out.Align(4);
        layout.audioEntry[j] = out.Pos();
        out.Patch32(table + uint32_t(4 * j), out.Pos());
        out.U32(uint32_t(audio[j]->size()));
        out.Raw(*audio[j]);
    }
    out.Align(4);
}

// TGIN: version, count, the entries' offsets, then each entry {name, directory, extension, load
// type, offsets of the page, sprite, font and tileset lists} followed by its four lists {n, items}.
void Package::WriteTGIN(Out& out) {
    // The version is written as given and does not change the form of the entries.
    out.U32(uint32_t(textureGroupVersion));
    out.U32(uint32_t(textureGroups.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * textureGroups.size());
    layout.textureGroup.assign(textureGroups.size(), 0);
    for (size_t i = 0; i < textureGroups.size(); ++i) {
        const TextureGroupDef& g = textureGroups[i];
        const uint32_t at = out.Pos();
        layout.textureGroup[i] = at;
        out.Patch32(table + uint32_t(4 * i), at);
        out.Name(g.name);
        out.Name(g.directory);
        out.Name(g.extension);
        out.U32(uint32_t(g.loadType));
        // Room for the four list offsets, which start 16 bytes into the entry. The lists follow at
        // once, so the first begins at +32, and an empty one consists of its 0 count.
        out.Zeros(16);
        const std::vector<int32_t>* lists[4] = {&g.pages, &g.sprites, &g.fonts, &g.tilesets};
        for (int k = 0; k < 4; ++k) {
            out.Patch32(at + 16 + uint32_t(4 * k), out.Pos());
            out.U32(uint32_t(lists[k]->size()));
            for (int32_t v : *lists[k]) out.U32(uint32_t(v));
        }
    }
}

// TPAG: count, the entries' offsets, then the 22-byte entries (each at an even offset).
void Package::WriteTPAG(Out& out) {
    out.U32(uint32_t(pageEntries.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * pageEntries.size());
    layout.pageEntry.assign(pageEntries.size(), 0);
    for (size_t i = 0; i < pageEntries.size(); ++i) {
        const PageEntryDef& e = pageEntries[i];
        // An entry is eleven 16-bit fields, 22 bytes, so aligning to 4 places them 24 bytes apart.
        out.Align(4);
        layout.pageEntry[i] = out.Pos();
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        for (int16_t v : {e.x, e.y, e.width, e.height, e.xOffset, e.yOffset, e.cropWidth, e.cropHeight, e.frameWidth,
                          e.frameHeight, e.page})
            out.U16(uint16_t(v));
    }
    out.Align(4);
}

// TXTR: count, the entries' offsets, the seven-field entries, then the images.
void Package::WriteTXTR(Out& out) {
    out.U32(uint32_t(textures.size()));
    const uint32_t table = out.Pos();
    out.Zeros(4 * textures.size());
    layout.texture.assign(textures.size(), 0);
    layout.textureImage.assign(textures.size(), 0);
    for (size_t i = 0; i < textures.size(); ++i) {
        const TextureDef& t = textures[i];
        layout.texture[i] = out.Pos();
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.U32(t.flags);
        out.U32(t.mips);
        out.U32(uint32_t(t.image.size()));
        out.U32(t.width);
        out.U32(t.height);
        out.U32(t.numberInGroup);
        out.U32(0);
    }
    // The images come after the whole entry array, so a second loop goes back and fills in the
    // offset, the last of the seven words, at +24. A texture without an image keeps 0 there.
    for (size_t i = 0; i < textures.size(); ++i) {
        if (textures[i].image.empty()) continue;
        out.Align(4);
        layout.textureImage[i] = out.Pos();
        out.Patch32(layout.texture[i] + 24, out.Pos());
        out.Raw(textures[i].image);
    }
    out.Align(4);
}

// EMBI: version, count, then {name offset, entry offset} pairs (entries from the TPAG layout).
void Package::WriteEMBI(Out& out) {
    out.U32(embeddedVersion);
    out.U32(uint32_t(embeddedImages.size()));
    for (const EmbeddedImageDef& e : embeddedImages) {
        out.Name(e.name);
        // A negative or too large entry number is written as offset 0. The offsets come from
        // WriteTPAG, so without page entries each one is 0.
        out.U32(e.entry >= 0 && size_t(e.entry) < layout.pageEntry.size() ? layout.pageEntry[size_t(e.entry)] : 0);
    }
}

std::vector<uint8_t> WavFile(uint16_t channels, uint16_t bits, uint32_t rate, const std::vector<uint8_t>& samples) {
    Out o;
    o.U32(0x46464952u);  // "RIFF"
    // Counts what follows this word: 4 for "WAVE", 24 for the format chunk, 8 for the data head,
    // then the samples and their padding. Five sample bytes give 36 + 5 + 1 = 42.
    o.U32(uint32_t(36 + samples.size() + (samples.size() & 1)));
    o.U32(0x45564157u);  // "WAVE"
    o.U32(0x20746D66u);  // "fmt "
    o.U32(16);
    o.U16(1);
    o.U16(channels);
    o.U32(rate);
    // Bytes per second: 44100 x 2 channels x 16 bits / 8 = 176400. The next field is the size of
    // one sample frame, here 4.
    o.U32(rate * channels * bits / 8);
    o.U16(uint16_t(channels * bits / 8));
    o.U16(bits);
    o.U32(0x61746164u);  // "data"
    o.U32(uint32_t(samples.size()));
    o.Raw(samples);
    // RIFF chunks start at even offsets, so an odd length gets a padding byte, which the data size
    // above does not count.
    if (samples.size() & 1) o.U8(0);
    return o.bytes;
}

std::vector<uint8_t> Samples16(const std::vector<int16_t>& samples) {
    Out o;
    for (int16_t v : samples) o.U16(uint16_t(v));
    return o.bytes;
}

// SCPT: count, the entries' package offsets (0 for an empty slot), then the entries {name, code index}.
void Package::WriteSCPT(Out& out) {
    out.U32(uint32_t(scripts.size()));
    uint32_t table = out.Pos();
    for (size_t i = 0; i < scripts.size(); ++i) out.U32(0);
    for (size_t i = 0; i < scripts.size(); ++i) {
        // A script without a name keeps its slot with offset 0, so the scripts behind it keep
        // their numbers.
        if (scripts[i].name.empty()) continue;
        out.Patch32(table + uint32_t(4 * i), out.Pos());
        out.Name(scripts[i].name);
        out.U32(uint32_t(scripts[i].codeIndex));
    }
}

// GLOB: count, then the code index of each global initialisation script.
void Package::WriteGLOB(Out& out) {
    out.U32(uint32_t(globalInit.size()));
    for (int32_t index : globalInit) out.U32(uint32_t(index));
}

void Package::WriteFile(const std::string& path) {
    // Built before the file is opened, so a package that fails to build does not truncate an
    // existing file.
    std::vector<uint8_t> bytes = Build();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) throw std::runtime_error("cannot write " + path);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Source i becomes code entry i, named with that number. No script entries are added, so the
// package has no SCPT chunk.
std::vector<uint8_t> BuildPackage(const std::vector<std::string>& sources, uint8_t version) {
    Package p(version);
    for (size_t i = 0; i < sources.size(); ++i) p.AddCode("vsl_Script_" + std::to_string(i), sources[i]);
    return p.Build();
}

// Makes a small playable package: one object, one room and one instance of the object in it. The
// create code is entry 0 and runs as event type 0; the step code, if given, is entry 1 with event
// type 3. An empty step adds neither code nor event.
Package SingleRoomGame(const std::string& create, const std::string& step) {
    Package p(17);
    p.gen8.debugDisabled = 1;
    // The same number as the id of the room's instance below; keep the two in step.
    p.gen8.lastInstanceId = 100001;
    p.gen8.roomOrder = {0};
    p.options.emplace();  // default options (assigning a temporary trips a false GCC warning)
    ObjectDef object{.name = "o_game"};
    object.events.push_back({0, 0, p.AddCode("vsl_Object_o_game_Create_0", create)});
    if (!step.empty()) object.events.push_back({3, 0, p.AddCode("vsl_Object_o_game_Step_0", step)});
    p.objects = {object};
    p.rooms = {{.name = "rm_game", .speed = 60, .instances = {{.x = 0, .y = 0, .object = 0, .id = 100001}}}};
    return p;
}

}  // namespace kit
