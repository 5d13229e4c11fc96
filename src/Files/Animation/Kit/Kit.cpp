// The skeleton kit's reading of atlas and skeleton texts, posing, animation tracks, bounds and
// clipping. The formats are described in Kit_Format.md.
#include "Files/Animation/Kit/Kit.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Kit {

// Read by Bone::UpdateWorldTransform on each call, where true negates the Y scale of the whole
// skeleton. A change shows only after the world transforms are computed again.
bool g_YDown = false;

namespace {

// Angles in the data and in bones are degrees. Multiplying by this gives radians for sin and cos,
// and dividing an atan2 result by it gives degrees again.
constexpr float kDeg = 3.14159265358979323846f / 180.0f;
// Far more than any device's skeleton uses; a text asking for more is refused.
constexpr size_t kMaxItems = 1u << 16;

// Shared by every atlas. A null callback is skipped, and the dispose callback that runs is the one
// set when an atlas is destroyed, not the one set when it was made.
PageCreate s_PageCreate = nullptr;
PageDispose s_PageDispose = nullptr;

float CosDeg(float d) { return std::cos(d * kDeg); }
float SinDeg(float d) { return std::sin(d * kDeg); }

// The result is false on every path, so a caller can write "return Fail(...)" or "ok = Fail(...)"
// in one step. The format may hold at most one %s, the message is cut at 255 characters, and a
// later failure replaces the text of an earlier one. A null error drops the message.
bool Fail(std::string* error, const char* format, const char* name = "") {
    char line[256];
    std::snprintf(line, sizeof line, format, name);
    if (error) *error = line;
    return false;
}

// ---- atlas text ----
struct LineReader {
    const char* p;
    const char* end;
    // Walks the caller's text by its length, so no terminating zero is needed. Both line endings
    // work, and a last line without one is still returned: "a\r\nb" gives "a", then "b", then
    // false.
    bool Next(std::string* line) {
        if (p >= end) return false;
        const char* s = p;
        while (p < end && *p != '\n') ++p;
        const char* e = p;
        if (p < end) ++p;
        if (e > s && e[-1] == '\r') --e;
        line->assign(s, size_t(e - s));
        return true;
    }
};
// Strips spaces and tabs only. A line of nothing but those becomes empty, which Atlas_Create takes
// as the end of a page block.
std::string Trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t')) --b;
    return s.substr(a, b - a);
}
// "key: a, b[, c, d]" into up to four integers; false when the line is not of that form.
bool ReadInts(const std::string& value, int32_t* out, int32_t want) {
    const char* p = value.c_str();
    for (int32_t i = 0; i < want; ++i) {
        char* e;
        long v = std::strtol(p, &e, 10);
        // The range check also refuses the saturated value strtol gives on overflow, and it makes
        // the cast to 32 bits lossless.
        if (e == p || v < -1000000 || v > 1000000) return false;
        out[i] = int32_t(v);
        // Any run of spaces and commas separates two numbers, so "128, 64" and "128 64" read
        // alike. With two wanted, "128" alone fails on the second round, after out[0] has been
        // written. Text behind the last wanted number is ignored.
        p = e;
        while (*p == ' ' || *p == ',') ++p;
    }
    return true;
}

}  // namespace

// Belongs before the first Atlas_Create: pages of atlases that already exist are not handed to the
// create callback afterwards.
void SetPageCallbacks(PageCreate create, PageDispose dispose) {
    s_PageCreate = create;
    s_PageDispose = dispose;
}

// Dispose runs for each page, also when Atlas_Create refuses a text before any page reached the
// create callback. The callback therefore has to cope with a page whose renderer object is still
// null.
Atlas::~Atlas() {
    if (s_PageDispose)
        for (AtlasPage& p : pages) s_PageDispose(&p);
}

// The result points into the regions vector, so it holds only while that vector is unchanged.
// ReadAttachment relies on this to turn the pointer into an index.
const AtlasRegion* Atlas::FindRegion(const char* name) const {
    if (!name) return nullptr;
    const auto it = regionIndex.find(name);
    return it == regionIndex.end() ? nullptr : &regions[it->second];
}

// Reads the text line by line as a small state machine. The first non-empty line of a block names
// a page, "key: value" lines describe the latest page or region, and a line without a colon starts
// a region. The caller owns the result; null means failure, with the reason in error.
Atlas* Atlas_Create(const char* text, int32_t length, const char* directory, std::string* error) {
    if (!text || length < 0) {
        Fail(error, "no atlas text");
        return nullptr;
    }
    std::unique_ptr<Atlas> atlas(new Atlas);
    LineReader in{text, text + length};
    std::string raw;
    enum { WantPage, PageProps, RegionProps } mode = WantPage;
    std::vector<std::string> pagePaths;
    while (in.Next(&raw)) {
        const std::string line = Trim(raw);
        if (line.empty()) {
            // A blank line closes the page block, so the next non-empty line is taken as a page
            // name. Several blank lines in a row change nothing.
            mode = WantPage;
            continue;
        }
        const size_t colon = line.find(':');
        if (mode == WantPage) {
            if (colon != std::string::npos) {
                Fail(error, "atlas line \"%s\" comes before any page", line.substr(0, 64).c_str());
                return nullptr;
            }
            // The comma drops the false of Fail and returns a null pointer instead.
            if (atlas->pages.size() >= kMaxItems) return Fail(error, "too many atlas pages"), nullptr;
            atlas->pages.push_back(AtlasPage{line, 0, 0, nullptr});
            // Kept in step with atlas->pages, index for index, for the create callbacks at the
            // end. No separator is added, so directory has to end with its own.
            pagePaths.push_back(std::string(directory ? directory : "") + line);
            mode = PageProps;
            continue;
        }
        if (colon == std::string::npos) {
            // Reached from both property modes, so a page can be followed by any number of regions
            // up to the limit, each starting at a line without a colon.
            if (atlas->regions.size() >= kMaxItems) return Fail(error, "too many atlas regions"), nullptr;
            AtlasRegion r;
            r.name = line;
            // A region belongs to the page named last. The index exists, because this mode is
            // entered only after a page was added.
            r.page = int32_t(atlas->pages.size()) - 1;
            // The size before push_back is the index the region is about to get. emplace does not
            // replace, so of two regions with one name FindRegion gives the first, while the
            // second still sits in the list.
            atlas->regionIndex.emplace(r.name, atlas->regions.size());
            atlas->regions.push_back(r);
            mode = RegionProps;
            continue;
        }
        const std::string key = Trim(line.substr(0, colon)), value = Trim(line.substr(colon + 1));
        int32_t v[4];
        if (mode == PageProps) {
            if (key == "size") {
                // Both sides must lie in 1..16384. The later bounds check and the division for the
                // texture coordinates build on a positive size.
                if (!ReadInts(value, v, 2) || v[0] <= 0 || v[1] <= 0 || v[0] > 16384 || v[1] > 16384) {
                    Fail(error, "atlas page \"%s\" has a bad size", atlas->pages.back().name.c_str());
                    return nullptr;
                }
                atlas->pages.back().width = v[0];
                atlas->pages.back().height = v[1];
            }
            continue;  // other page keys (format, filter, repeat) are not used
        }
        // RegionProps is set only right after a region was added, so back() exists here. Keys
        // other than xy, size and bounds are passed over.
        AtlasRegion& r = atlas->regions.back();
        if (key == "xy" || key == "size") {
            if (!ReadInts(value, v, 2) || v[0] < 0 || v[1] < 0) {
                Fail(error, "atlas region \"%s\" has a bad xy or size", r.name.c_str());
                return nullptr;
            }
            if (key == "xy") r.x = v[0], r.y = v[1];
            else r.width = v[0], r.height = v[1];
        } else if (key == "bounds") {
            // One line in place of xy and size: "bounds: 2, 4, 32, 16" sets x 2, y 4, width 32 and
            // height 16.
            if (!ReadInts(value, v, 4) || v[0] < 0 || v[1] < 0 || v[2] < 0 || v[3] < 0) {
                Fail(error, "atlas region \"%s\" has bad bounds", r.name.c_str());
                return nullptr;
            }
            r.x = v[0], r.y = v[1], r.width = v[2], r.height = v[3];
        }
    }
    // A page without a size line still has 0 x 0 here. This can only be judged once the whole text
    // is read, since the size may follow other page keys.
    for (AtlasPage& p : atlas->pages)
        if (p.width <= 0 || p.height <= 0) {
            Fail(error, "atlas page \"%s\" has no size", p.name.c_str());
            return nullptr;
        }
    for (AtlasRegion& r : atlas->regions) {
        const AtlasPage& p = atlas->pages[size_t(r.page)];
        // Negative values were refused while reading, so only the far edges need a test. A region
        // may touch the page's edge: x 96 with width 32 fits a page 128 wide.
        if (int64_t(r.x) + r.width > p.width || int64_t(r.y) + r.height > p.height) {
            Fail(error, "atlas region \"%s\" lies outside its page", r.name.c_str());
            return nullptr;
        }
    }
    // The pages' textures come last, so that a text refused above makes none.
    for (size_t i = 0; i < atlas->pages.size(); ++i)
        if (s_PageCreate) s_PageCreate(&atlas->pages[i], pagePaths[i].c_str());
    // The callback may report the page's real size: coordinates follow it.
    for (AtlasRegion& r : atlas->regions) {
        // The page size is read again because the callback above may have changed it, and max
        // keeps a zero from being a divisor. A region at x 32, 32 wide, on a page of 128 gets u
        // 0.25 and u2 0.5; on a page reported as 256 wide it gets 0.125 and 0.25.
        const AtlasPage& p = atlas->pages[size_t(r.page)];
        const float w = float(std::max(p.width, 1)), h = float(std::max(p.height, 1));
        r.u = float(r.x) / w;
        r.v = float(r.y) / h;
        r.u2 = float(r.x + r.width) / w;
        r.v2 = float(r.y + r.height) / h;
    }
    return atlas.release();
}

// Builds an atlas of one page and one region without any text. The create callback is not called
// and the region's texture coordinates are taken as given, so the caller fills them in. The
// destructor still hands the page to the dispose callback.
Atlas* Atlas_CreateSingle(const char* pageName, int32_t pageWidth, int32_t pageHeight, void* rendererObject,
                          const AtlasRegion& region) {
    Atlas* atlas = new Atlas;
    atlas->pages.push_back(AtlasPage{pageName ? pageName : "", pageWidth, pageHeight, rendererObject});
    atlas->regionIndex.emplace(region.name, 0);
    atlas->regions.push_back(region);
    // Whatever page index the caller's region carried, the only page here is 0.
    atlas->regions.back().page = 0;
    return atlas;
}

// ---- data ----
int32_t Timeline::Stride() const {
    switch (type) {
    case TimelineType::Rotate: return 1;
    case TimelineType::Colour: return 4;
    case TimelineType::Attachment:
    case TimelineType::Event: return 0;
    default: return 2;
    }
}

const AtlasPage* Attachment::Page() const {
    if (!atlas || region < 0 || size_t(region) >= atlas->regions.size()) return nullptr;
    return &atlas->pages[size_t(atlas->regions[size_t(region)].page)];
}

// Precomputes the four corners in bone space: scaled about the centre, rotated, then moved by x,
// y. It has to run again after a change to any of those fields or to the region. Width 4, height 2
// and x 10 without rotation give (8, -1) for the bottom left corner and (12, 1) for the upper
// right.
void Attachment::UpdateOffset() {
    const float lx = -width / 2 * scaleX, ly = -height / 2 * scaleY;
    const float lx2 = width / 2 * scaleX, ly2 = height / 2 * scaleY;
    const float c = CosDeg(rotation), s = SinDeg(rotation);
    // The translation is added to the cosine terms only. Each corner below joins one cosine term
    // with one sine term, so it is moved just once.
    const float lxc = lx * c + x, lxs = lx * s, lyc = ly * c + y, lys = ly * s;
    const float lx2c = lx2 * c + x, lx2s = lx2 * s, ly2c = ly2 * c + y, ly2s = ly2 * s;
    // corners: bottom left, upper left, upper right, bottom right (upper: +y in bone space)
    offset[0] = lxc - lys, offset[1] = lyc + lxs;
    offset[2] = lxc - ly2s, offset[3] = ly2c + lxs;
    offset[4] = lx2c - ly2s, offset[5] = ly2c + lx2s;
    offset[6] = lx2c - lys, offset[7] = lyc + lx2s;
    if (atlas && region >= 0 && size_t(region) < atlas->regions.size()) {
        const AtlasRegion& r = atlas->regions[size_t(region)];
        // Same corner order as offset. Texture v grows downwards on the page, so the two lower
        // corners take v2.
        const float u[8] = {r.u, r.v2, r.u, r.v, r.u2, r.v, r.u2, r.v2};
        std::memcpy(uvs, u, sizeof uvs);
    }
}

namespace {
// The slot index goes in as its raw bytes, a prefix of fixed width, so slot 1 with name "2x" and
// slot 12 with name "x" cannot give the same key. The key depends on the machine's byte order and
// is meant for memory only.
std::string SkinKey(int32_t slot, const std::string& name) {
    std::string key(reinterpret_cast<const char*>(&slot), sizeof slot);
    key += name;
    return key;
}
}  // namespace

Attachment* Skin::Get(int32_t slot, const std::string& name) const {
    const auto it = entryIndex.find(SkinKey(slot, name));
    return it == entryIndex.end() ? nullptr : entries[it->second].attachment;
}
// entries.size() is the index a new entry is about to take, so the map and the list stay in step.
// An existing pair only has its attachment replaced and keeps its place, which matters because
// SetSkin walks the entries in order.
void Skin::Set(int32_t slot, const std::string& name, Attachment* attachment) {
    const auto [it, added] = entryIndex.emplace(SkinKey(slot, name), entries.size());
    if (!added) {
        entries[it->second].attachment = attachment;
        return;
    }
    entries.push_back(SkinEntry{slot, name, attachment});
}
// Where both skins have an entry for the same slot and name, the one from other wins. Attachments
// are shared by pointer, not copied.
void Skin::AddSkin(const Skin& other) {
    for (const SkinEntry& e : other.entries) Set(e.slot, e.name, e.attachment);
}

// Gives -1 for null and for an unknown name. While ReadSkeleton runs it sees only the bones added
// so far, which is how a parent is held to be an earlier bone.
int32_t SkeletonData::FindBone(const char* name) const {
    if (!name) return -1;
    const auto it = boneIndex.find(name);
    return it == boneIndex.end() ? -1 : it->second;
}
int32_t SkeletonData::FindSlot(const char* name) const {
    if (!name) return -1;
    const auto it = slotIndex.find(name);
    return it == slotIndex.end() ? -1 : it->second;
}
Skin* SkeletonData::FindSkin(const char* name) const {
    if (!name) return nullptr;
    const auto it = skinByName.find(name);
    return it == skinByName.end() ? nullptr : it->second;
}
Animation* SkeletonData::FindAnimation(const char* name) const {
    if (!name) return nullptr;
    const auto it = animationByName.find(name);
    return it == animationByName.end() ? nullptr : it->second;
}

namespace {

// Reading helpers over json-c: a missing key gives the default, a key of the wrong kind fails.
struct Reader {
    // May be null, in which case failures show only through ok and the return values.
    std::string* error;
    // Nothing sets this back to true, so a caller can read several fields in a row and test it
    // once. The helpers return their default after a failure.
    bool ok = true;
    // json-c hands out a JSON null as a null pointer, so a null value and a missing key look the
    // same to the callers. A parent that is not an object gives null too, and its fields then read
    // as defaults.
    json_object* Get(json_object* o, const char* key) {
        json_object* v = nullptr;
        return (o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v)) ? v : nullptr;
    }
    float Num(json_object* o, const char* key, float def) {
        json_object* v = Get(o, key);
        if (!v || json_object_is_type(v, json_type_null)) return def;
        if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int)) {
            ok = Fail(error, "\"%s\" must be a number", key);
            return def;
        }
        const double d = json_object_get_double(v);
        // The limit also keeps later casts to int32_t in range, since 1e9 is below 2^31.
        if (!std::isfinite(d) || std::fabs(d) > 1e9) {
            ok = Fail(error, "\"%s\" is out of range", key);
            return def;
        }
        return float(d);
    }
    // present is true only for a real string, so callers can tell a missing key from an empty
    // text. The length is passed on, so a zero byte inside the string is kept.
    std::string Str(json_object* o, const char* key, const char* def, bool* present = nullptr) {
        json_object* v = Get(o, key);
        if (present) *present = v && json_object_is_type(v, json_type_string);
        if (!v || json_object_is_type(v, json_type_null)) return def ? def : "";
        if (!json_object_is_type(v, json_type_string)) {
            ok = Fail(error, "\"%s\" must be a string", key);
            return def ? def : "";
        }
        return std::string(json_object_get_string(v), size_t(json_object_get_string_len(v)));
    }
    // Null alone does not mean failure: a missing key returns null with ok untouched, while a
    // wrong type or too many items clears ok.
    json_object* Arr(json_object* o, const char* key) {
        json_object* v = Get(o, key);
        if (!v) return nullptr;
        if (!json_object_is_type(v, json_type_array)) {
            ok = Fail(error, "\"%s\" must be an array", key);
            return nullptr;
        }
        if (json_object_array_length(v) > kMaxItems) {
            ok = Fail(error, "\"%s\" has too many items", key);
            return nullptr;
        }
        return v;
    }
    // Sets no limit on the number of keys, so the loops over events, attachments and animations
    // compare with kMaxItems themselves.
    json_object* Obj(json_object* o, const char* key) {
        json_object* v = Get(o, key);
        if (!v) return nullptr;
        if (!json_object_is_type(v, json_type_object)) {
            ok = Fail(error, "\"%s\" must be an object", key);
            return nullptr;
        }
        return v;
    }
    // A null array counts as success and leaves out empty. The caller's own size checks then
    // decide whether the list was needed.
    bool Floats(json_object* array, std::vector<float>* out) {
        if (!array) return true;
        const size_t n = json_object_array_length(array);
        out->reserve(n);
        for (size_t i = 0; i < n; ++i) {
            json_object* v = json_object_array_get_idx(array, i);
            if (!json_object_is_type(v, json_type_double) && !json_object_is_type(v, json_type_int))
                return ok = Fail(error, "a vertex list holds something other than numbers");
            const double d = json_object_get_double(v);
            if (!std::isfinite(d) || std::fabs(d) > 1e9) return ok = Fail(error, "a vertex is out of range");
            out->push_back(float(d));
        }
        return true;
    }
    // "RRGGBBAA" (or "RRGGBB", alpha 1).
    Colour Col(json_object* o, const char* key, Colour def) {
        bool present = false;
        const std::string s = Str(o, key, "", &present);
        if (!present) return def;
        if (s.size() != 8 && s.size() != 6) {
            ok = Fail(error, "\"%s\" must be RRGGBBAA", key);
            return def;
        }
        // Alpha starts at 255, so the six-digit form, which fills only three items, comes out
        // opaque.
        uint32_t v[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < s.size() / 2; ++i) {
            char part[3] = {s[i * 2], s[i * 2 + 1], 0};
            char* e;
            v[i] = uint32_t(std::strtoul(part, &e, 16));
            // strtoul stops at the first character that is no hex digit, so anything but the
            // terminating zero here means a bad pair. "FF800040" becomes about 1, 0.502, 0 and
            // 0.251.
            if (*e) {
                ok = Fail(error, "\"%s\" must be RRGGBBAA", key);
                return def;
            }
        }
        return Colour{float(v[0]) / 255, float(v[1]) / 255, float(v[2]) / 255, float(v[3]) / 255};
    }
};

bool ReadAttachment(Reader& rd, SkeletonData* data, const Atlas* atlas, int32_t slot, const char* name,
                    json_object* o, Attachment** result) {
    // Held here until every check has passed, so an early return frees the half-read attachment
    // and leaves data->attachments untouched.
    std::unique_ptr<Attachment> a(new Attachment);
    a->name = name;
    const std::string type = rd.Str(o, "type", "region");
    // Without a path the attachment's own name selects the region. A path lets several attachments
    // show the same region.
    a->path = rd.Str(o, "path", name);
    a->colour = rd.Col(o, "color", Colour{});
    if (type == "region" || type == "mesh") {
        // Only regions and meshes need a picture. Bounding boxes and clipping polygons load
        // without an atlas.
        const AtlasRegion* region = atlas ? atlas->FindRegion(a->path.c_str()) : nullptr;
        if (!region) return Fail(rd.error, "the atlas has no region \"%s\"", a->path.c_str());
        // The atlas is kept by pointer, so it has to outlive the skeleton data.
        a->atlas = atlas;
        a->region = int32_t(region - atlas->regions.data());
    }
    if (type == "region") {
        a->type = AttachmentType::Region;
        a->x = rd.Num(o, "x", 0);
        a->y = rd.Num(o, "y", 0);
        a->rotation = rd.Num(o, "rotation", 0);
        a->scaleX = rd.Num(o, "scaleX", 1);
        a->scaleY = rd.Num(o, "scaleY", 1);
        const AtlasRegion& r = atlas->regions[size_t(a->region)];
        // The region's size in pixels is the default, so a text gives width and height only when
        // the picture is to be drawn at another size.
        a->width = rd.Num(o, "width", float(r.width));
        a->height = rd.Num(o, "height", float(r.height));
        // Has to follow all the fields above, since the corners are worked out from them once and
        // stored.
        a->UpdateOffset();
    } else if (type == "mesh" || type == "boundingbox" || type == "clipping") {
        a->type = type == "mesh" ? AttachmentType::Mesh
                                 : type == "clipping" ? AttachmentType::Clipping : AttachmentType::BoundingBox;
        if (!rd.Floats(rd.Arr(o, "vertices"), &a->vertices)) return false;
        // The list is flat x, y pairs, so three points are six numbers and an odd count cannot be
        // valid. A missing list arrives here empty and is refused as well.
        if (a->vertices.size() % 2 || a->vertices.size() < 6)
            return Fail(rd.error, "attachment \"%s\" needs at least three x, y pairs", name);
        // Triangle indices are stored in 16 bits.
        if (a->vertices.size() / 2 > 65535) return Fail(rd.error, "attachment \"%s\" has too many vertices", name);
        if (a->type == AttachmentType::Mesh) {
            std::vector<float> uvs, tris;
            if (!rd.Floats(rd.Arr(o, "uvs"), &uvs) || !rd.Floats(rd.Arr(o, "triangles"), &tris)) return false;
            if (uvs.size() != a->vertices.size())
                return Fail(rd.error, "mesh \"%s\" needs one uv pair per vertex", name);
            if (tris.empty() || tris.size() % 3) return Fail(rd.error, "mesh \"%s\" needs whole triangles", name);
            const float count = float(a->vertices.size() / 2);
            for (float t : tris) {
                // The indices were read as floats, so they must be checked for whole numbers too.
                // With 4 vertices, 0 to 3 pass, while 4, -1 and 1.5 are refused. After this the
                // cast to uint16_t is exact.
                if (t < 0 || t >= count || t != std::floor(t))
                    return Fail(rd.error, "mesh \"%s\" has a triangle index past its vertices", name);
                a->triangles.push_back(uint16_t(t));
            }
            // Region-relative coordinates become page coordinates.
            const AtlasRegion& r = atlas->regions[size_t(a->region)];
            a->meshUVs.resize(uvs.size());
            for (size_t i = 0; i < uvs.size(); i += 2) {
                // A mesh u of 0.5 in a region that spans 0.25 to 0.5 of the page becomes 0.25 +
                // 0.5 * 0.25 = 0.375.
                a->meshUVs[i] = r.u + uvs[i] * (r.u2 - r.u);
                a->meshUVs[i + 1] = r.v + uvs[i + 1] * (r.v2 - r.v);
            }
        }
        if (a->type == AttachmentType::Clipping) {
            bool present = false;
            const std::string end = rd.Str(o, "end", "", &present);
            // With no "end" key the value is -1, which matches no slot index, so such a clip lasts
            // until ClipEnd() is called without an argument.
            a->endSlot = present ? data->FindSlot(end.c_str()) : -1;
            if (present && a->endSlot < 0) return Fail(rd.error, "clipping ends at unknown slot \"%s\"", end.c_str());
        }
    } else {
        return Fail(rd.error, "unknown attachment type \"%s\"", type.c_str());
    }
    // The number, string and colour reads above only clear the flag, so this is where their
    // failures stop the attachment.
    if (!rd.ok) return false;
    (void)slot;
    *result = a.get();
    // The data owns the attachment from here on, while skins and slots hold plain pointers. Those
    // stay good when the vector grows, because only the owning pointers move.
    data->attachments.push_back(std::move(a));
    return true;
}

// Fills the timeline's parallel lists: one time and one stepped flag per key, plus Stride() values
// or one name. An empty list is refused, because Animation_Apply reads times[0] and ReadAnimation
// reads times.back() without checking.
bool ReadTimelineFrames(Reader& rd, json_object* frames, Timeline* t, const char* what) {
    const size_t n = json_object_array_length(frames);
    float last = -1;
    for (size_t i = 0; i < n; ++i) {
        json_object* f = json_object_array_get_idx(frames, i);
        if (!json_object_is_type(f, json_type_object)) return Fail(rd.error, "a %s key is not an object", what);
        const float time = rd.Num(f, "time", 0);
        // Equal times are allowed and make a jump: KeyAt picks the later of the two keys. The
        // order itself is needed by its binary search.
        if (time < 0 || time < last) return Fail(rd.error, "%s keys must have rising times", what);
        last = time;
        t->times.push_back(time);
        // Any curve name other than "stepped" is treated as linear.
        t->stepped.push_back(rd.Str(f, "curve", "linear") == "stepped");
        switch (t->type) {
        // Rotate, translate and shear keys are offsets from the setup pose, so a missing number is
        // 0. Scale keys are factors on it, so a missing number is 1.
        case TimelineType::Rotate: t->values.push_back(rd.Num(f, "angle", 0)); break;
        case TimelineType::Translate:
        case TimelineType::Shear:
            t->values.push_back(rd.Num(f, "x", 0));
            t->values.push_back(rd.Num(f, "y", 0));
            break;
        case TimelineType::Scale:
            t->values.push_back(rd.Num(f, "x", 1));
            t->values.push_back(rd.Num(f, "y", 1));
            break;
        case TimelineType::Colour: {
            const Colour c = rd.Col(f, "color", Colour{});
            t->values.insert(t->values.end(), {c.r, c.g, c.b, c.a});
            break;
        }
        // A missing or null name is stored as an empty string, which hides the slot's attachment
        // when the key is applied.
        case TimelineType::Attachment: t->names.push_back(rd.Str(f, "name", "")); break;
        // Only times are gathered for events; ReadAnimation goes over the same array again for the
        // names and values.
        case TimelineType::Event: break;
        }
        if (!rd.ok) return false;
    }
    return n > 0 || Fail(rd.error, "a %s timeline has no keys", what);
}

// Names are turned into indexes and pointers while reading, so the bones, slots and events must
// already be in data. The animation is registered only at the very end, so a failure leaves no
// part of it behind.
bool ReadAnimation(Reader& rd, SkeletonData* data, const char* name, json_object* o) {
    if (!json_object_is_type(o, json_type_object)) return Fail(rd.error, "animation \"%s\" is not an object", name);
    std::unique_ptr<Animation> anim(new Animation);
    anim->name = name;
    static const struct {
        const char* key;
        TimelineType type;
    } kBoneKeys[] = {{"rotate", TimelineType::Rotate},
                     {"translate", TimelineType::Translate},
                     {"scale", TimelineType::Scale},
                     {"shear", TimelineType::Shear}},
      kSlotKeys[] = {{"attachment", TimelineType::Attachment}, {"color", TimelineType::Colour}};
    if (json_object* bones = rd.Obj(o, "bones")) {
        json_object_object_foreach(bones, boneName, boneTimelines) {
            const int32_t bone = data->FindBone(boneName);
            if (bone < 0) return Fail(rd.error, "an animation keys unknown bone \"%s\"", boneName);
            // Walks the known keys rather than the object's own, so each bone's timelines are
            // stored in the order rotate, translate, scale, shear. Other keys are passed over.
            for (const auto& k : kBoneKeys)
                if (json_object* frames = rd.Arr(boneTimelines, k.key)) {
                    Timeline t;
                    t.type = k.type;
                    t.target = bone;
                    if (!ReadTimelineFrames(rd, frames, &t, k.key)) return false;
                    anim->timelines.push_back(std::move(t));
                }
        }
    }
    if (json_object* slots = rd.Obj(o, "slots")) {
        json_object_object_foreach(slots, slotName, slotTimelines) {
            const int32_t slot = data->FindSlot(slotName);
            if (slot < 0) return Fail(rd.error, "an animation keys unknown slot \"%s\"", slotName);
            for (const auto& k : kSlotKeys)
                if (json_object* frames = rd.Arr(slotTimelines, k.key)) {
                    Timeline t;
                    t.type = k.type;
                    t.target = slot;
                    if (!ReadTimelineFrames(rd, frames, &t, k.key)) return false;
                    anim->timelines.push_back(std::move(t));
                }
        }
    }
    if (json_object* events = rd.Arr(o, "events")) {
        Timeline t;
        t.type = TimelineType::Event;
        if (!ReadTimelineFrames(rd, events, &t, "event")) return false;
        // t.times has one item per element of the array, so index i means the same key in both.
        for (size_t i = 0; i < t.times.size(); ++i) {
            json_object* f = json_object_array_get_idx(events, i);
            const std::string en = rd.Str(f, "name", "");
            const auto found = data->eventByName.find(en);
            const EventData* ed = found == data->eventByName.end() ? nullptr : found->second;
            if (!ed) return Fail(rd.error, "an animation fires unknown event \"%s\"", en.c_str());
            Event ev;
            ev.data = ed;
            ev.time = t.times[i];
            // A key without its own number takes the one from the event's definition.
            ev.intValue = int32_t(rd.Num(f, "int", float(ed->intValue)));
            ev.floatValue = rd.Num(f, "float", ed->floatValue);
            // hasString tells an absent string from an empty one. The definition's own string is
            // not copied, but it can be reached through ev.data.
            ev.stringValue = rd.Str(f, "string", "", &ev.hasString);
            t.events.push_back(std::move(ev));
        }
        anim->timelines.push_back(std::move(t));
    }
    if (!rd.ok) return false;
    // By default an animation lasts until the latest last key of its timelines. A "duration" in
    // the text then replaces that value, whether it is longer or shorter.
    for (const Timeline& t : anim->timelines) anim->duration = std::max(anim->duration, t.times.back());
    anim->duration = rd.Num(o, "duration", anim->duration);
    if (anim->duration < 0) return Fail(rd.error, "animation \"%s\" has a negative duration", name);
    // The pointer is taken before the move below empties anim. It stays valid because the object
    // itself does not move.
    data->animationByName.emplace(anim->name, anim.get());
    data->animations.push_back(std::move(anim));
    return rd.ok;
}

const std::pair<const char*, TransformMode> kModes[] = {{"normal", TransformMode::Normal},
                                                        {"onlyTranslation", TransformMode::OnlyTranslation},
                                                        {"noRotationOrReflection", TransformMode::NoRotationOrReflection},
                                                        {"noScale", TransformMode::NoScale},
                                                        {"noScaleOrReflection", TransformMode::NoScaleOrReflection}};
const std::pair<const char*, BlendMode> kBlends[] = {{"normal", BlendMode::Normal},
                                                     {"additive", BlendMode::Additive},
                                                     {"multiply", BlendMode::Multiply},
                                                     {"screen", BlendMode::Screen}};

// The order of the sections is fixed by what they look up: slots need the bones, skins need the
// slots, and animations need bones, slots and events. Errors may leave data half filled, and
// SkeletonData_Read then discards it.
bool ReadSkeleton(Reader& rd, json_object* root, const Atlas* atlas, SkeletonData* data) {
    if (!json_object_is_type(root, json_type_object)) return Fail(rd.error, "the skeleton text is not an object");
    json_object* bones = rd.Arr(root, "bones");
    if (!rd.ok) return false;
    if (!bones || json_object_array_length(bones) == 0) return Fail(rd.error, "the skeleton has no bones");
    for (size_t i = 0; i < json_object_array_length(bones); ++i) {
        json_object* b = json_object_array_get_idx(bones, i);
        BoneData bd;
        bd.name = rd.Str(b, "name", "");
        bool hasParent = false;
        const std::string parent = rd.Str(b, "parent", "", &hasParent);
        if (hasParent) {
            // Bones enter the index one by one, so a parent is found only when it came earlier.
            // Skeleton::UpdateWorldTransform depends on this for its single pass. A parent on the
            // first bone is refused for the same reason.
            bd.parent = data->FindBone(parent.c_str());
            if (bd.parent < 0) return Fail(rd.error, "bone parent \"%s\" is not an earlier bone", parent.c_str());
        } else if (i > 0) {
            return Fail(rd.error, "bone \"%s\" has no parent; only the first bone is the root", bd.name.c_str());
        }
        if (data->FindBone(bd.name.c_str()) >= 0) return Fail(rd.error, "bone \"%s\" is named twice", bd.name.c_str());
        bd.length = rd.Num(b, "length", 0);
        bd.x = rd.Num(b, "x", 0);
        bd.y = rd.Num(b, "y", 0);
        bd.rotation = rd.Num(b, "rotation", 0);
        bd.scaleX = rd.Num(b, "scaleX", 1);
        bd.scaleY = rd.Num(b, "scaleY", 1);
        bd.shearX = rd.Num(b, "shearX", 0);
        bd.shearY = rd.Num(b, "shearY", 0);
        const std::string mode = rd.Str(b, "transform", "normal");
        bool known = false;
        // known is needed because a bone without a match would otherwise silently keep its initial
        // mode.
        for (const auto& m : kModes)
            if (mode == m.first) bd.mode = m.second, known = true;
        if (!known) return Fail(rd.error, "unknown transform \"%s\"", mode.c_str());
        if (!rd.ok) return false;
        // Must come before push_back, as the size at this point is the new bone's index.
        data->boneIndex.emplace(bd.name, int32_t(data->bones.size()));
        data->bones.push_back(bd);
    }
    if (json_object* slots = rd.Arr(root, "slots"))
        for (size_t i = 0; i < json_object_array_length(slots); ++i) {
            json_object* s = json_object_array_get_idx(slots, i);
            SlotData sd;
            sd.name = rd.Str(s, "name", "");
            if (data->FindSlot(sd.name.c_str()) >= 0) return Fail(rd.error, "slot \"%s\" is named twice", sd.name.c_str());
            const std::string bone = rd.Str(s, "bone", "");
            sd.bone = data->FindBone(bone.c_str());
            if (sd.bone < 0) return Fail(rd.error, "slot on unknown bone \"%s\"", bone.c_str());
            sd.colour = rd.Col(s, "color", Colour{});
            bool dark = false;
            // Read only for the present flag. The next lines read the key again as a colour, which
            // also checks its digits.
            rd.Str(s, "dark", "", &dark);
            sd.hasDark = dark;
            sd.dark = rd.Col(s, "dark", Colour{0, 0, 0, 0});
            // Kept as a name and not checked, because the skins come later in this function.
            // Slot::SetToSetupPose looks it up, and an unknown name shows nothing.
            sd.attachment = rd.Str(s, "attachment", "");
            const std::string blend = rd.Str(s, "blend", "normal");
            bool known = false;
            for (const auto& m : kBlends)
                if (blend == m.first) sd.blend = m.second, known = true;
            if (!known) return Fail(rd.error, "unknown blend \"%s\"", blend.c_str());
            if (!rd.ok) return false;
            data->slotIndex.emplace(sd.name, int32_t(data->slots.size()));
            data->slots.push_back(sd);
        }
    if (!rd.ok) return false;
    if (json_object* events = rd.Obj(root, "events")) {
        json_object_object_foreach(events, name, e) {
            if (data->events.size() >= kMaxItems) return Fail(rd.error, "too many events");
            std::unique_ptr<EventData> ed(new EventData);
            ed->name = name;
            ed->intValue = int32_t(rd.Num(e, "int", 0));
            ed->floatValue = rd.Num(e, "float", 0);
            ed->stringValue = rd.Str(e, "string", "", &ed->hasString);
            data->eventByName[ed->name] = ed.get();  // the last of a name, as before
            data->events.push_back(std::move(ed));
        }
    }
    if (json_object* skins = rd.Arr(root, "skins"))
        for (size_t i = 0; i < json_object_array_length(skins); ++i) {
            json_object* s = json_object_array_get_idx(skins, i);
            std::unique_ptr<Skin> skin(new Skin);
            skin->name = rd.Str(s, "name", "");
            if (json_object* slotsOf = rd.Obj(s, "attachments")) {
                json_object_object_foreach(slotsOf, slotName, atts) {
                    const int32_t slot = data->FindSlot(slotName);
                    if (slot < 0) return Fail(rd.error, "a skin names unknown slot \"%s\"", slotName);
                    if (!json_object_is_type(atts, json_type_object))
                        return Fail(rd.error, "the attachments of slot \"%s\" are not an object", slotName);
                    json_object_object_foreach(atts, attName, att) {
                        if (data->attachments.size() >= kMaxItems) return Fail(rd.error, "too many attachments");
                        if (!json_object_is_type(att, json_type_object))
                            return Fail(rd.error, "attachment \"%s\" is not an object", attName);
                        Attachment* a = nullptr;
                        if (!ReadAttachment(rd, data, atlas, slot, attName, att, &a)) return false;
                        skin->Set(slot, attName, a);
                    }
                }
            }
            if (!rd.ok) return false;
            // Attachments that the active skin lacks are looked up here, see
            // Skeleton::GetAttachment.
            if (skin->name == "default") data->defaultSkin = skin.get();
            // emplace does not replace, so of two skins with one name FindSkin gives the first.
            data->skinByName.emplace(skin->name, skin.get());
            data->skins.push_back(std::move(skin));
        }
    if (json_object* anims = rd.Obj(root, "animations")) {
        json_object_object_foreach(anims, name, a) {
            if (data->animations.size() >= kMaxItems) return Fail(rd.error, "too many animations");
            if (!ReadAnimation(rd, data, name, a)) return false;
        }
    }
    return rd.ok;
}

}  // namespace

// The caller owns the result. Its attachments point into the atlas, which must therefore outlive
// it. Null means the text was refused.
SkeletonData* SkeletonData_Read(const char* text, int32_t length, const Atlas* atlas, std::string* error) {
    if (!text || length <= 0) {
        Fail(error, "no skeleton text");
        return nullptr;
    }
    // Nesting deeper than 64 levels makes the parser fail instead of going on.
    json_tokener* tok = json_tokener_new_ex(64);
    if (!tok) return nullptr;
    json_object* root = json_tokener_parse_ex(tok, text, length);
    const json_tokener_error status = json_tokener_get_error(tok);
    // Some values, such as a bare number, are complete only when the text ends. Passing the
    // terminating zero of "" as one more character tells the parser so; a text cut off in the
    // middle still fails.
    if (!root && status == json_tokener_continue) root = json_tokener_parse_ex(tok, "", 1);  // end of input
    if (!root) {
        // The error has to be asked for before the tokener is freed.
        Fail(error, "the skeleton text is not JSON: %s", json_tokener_error_desc(json_tokener_get_error(tok)));
        json_tokener_free(tok);
        return nullptr;
    }
    json_tokener_free(tok);
    std::unique_ptr<SkeletonData> data(new SkeletonData);
    Reader rd{error};
    const bool ok = ReadSkeleton(rd, root, atlas, data.get());
    // Releases the whole tree, also when reading failed. Nothing in data points into it, since
    // strings and numbers were copied out.
    json_object_put(root);
    if (!ok) return nullptr;
    return data.release();
}

// Takes the atlas's first region whatever the name and path say, which suits an atlas from
// Atlas_CreateSingle. No SkeletonData owns the result, so the caller does, and the atlas has to
// outlive it.
Attachment* Attachment_CreateRegion(const Atlas* atlas, const char* name, const char* path) {
    if (!atlas || atlas->regions.empty()) return nullptr;
    Attachment* a = new Attachment;
    a->type = AttachmentType::Region;
    a->name = name ? name : "";
    a->path = path ? path : a->name;
    a->atlas = atlas;
    a->region = 0;
    a->width = float(atlas->regions[0].width);
    a->height = float(atlas->regions[0].height);
    a->UpdateOffset();
    return a;
}

// ---- skeleton ----
void Bone::SetToSetupPose() {
    // Resets the local values only. The world matrix keeps its old pose until UpdateWorldTransform
    // runs.
    x = data->x, y = data->y, rotation = data->rotation, scaleX = data->scaleX, scaleY = data->scaleY;
    shearX = data->shearX, shearY = data->shearY;
}

// Computes the matrix a, b, c, d and the world position from the local values. A point (px, py) of
// the bone lands at (a*px + b*py + worldX, c*px + d*py + worldY), so a, c is the bone's x axis and
// b, d its y axis. The parent must have been updated first.
void Bone::UpdateWorldTransform(const Skeleton& sk) {
    const float sx = sk.scaleX, sy = sk.scaleY * (g_YDown ? -1.0f : 1.0f);
    if (!parent) {
        // Without shear the y axis stands 90 degrees on from the x axis. Rotation 0 and all scales
        // 1 give a 1, b 0, c 0, d 1.
        const float ry = rotation + 90 + shearY;
        a = CosDeg(rotation + shearX) * scaleX * sx;
        b = CosDeg(ry) * scaleY * sx;
        c = SinDeg(rotation + shearX) * scaleX * sy;
        d = SinDeg(ry) * scaleY * sy;
        // The skeleton's own scale and position enter at the root and reach the other bones
        // through their parents. The root's transform mode is not looked at.
        worldX = x * sx + sk.x;
        worldY = y * sy + sk.y;
        return;
    }
    // Copies, because one of the modes below changes them while the parent must stay as it is.
    float pa = parent->a, pb = parent->b, pc = parent->c, pd = parent->d;
    // The position follows the parent's full matrix in every mode; the modes differ only in what
    // the axes inherit.
    worldX = pa * x + pb * y + parent->worldX;
    worldY = pc * x + pd * y + parent->worldY;
    switch (data->mode) {
    case TransformMode::Normal: {
        const float ry = rotation + 90 + shearY;
        const float la = CosDeg(rotation + shearX) * scaleX, lb = CosDeg(ry) * scaleY;
        const float lc = SinDeg(rotation + shearX) * scaleX, ld = SinDeg(ry) * scaleY;
        // Plain product of parent and local matrix. The parent's values already contain the
        // skeleton's scale, so this case returns before the multiplication at the end, which would
        // apply it twice.
        a = pa * la + pb * lc;
        b = pa * lb + pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        return;
    }
    case TransformMode::OnlyTranslation: {
        const float ry = rotation + 90 + shearY;
        a = CosDeg(rotation + shearX) * scaleX;
        b = CosDeg(ry) * scaleY;
        c = SinDeg(rotation + shearX) * scaleX;
        d = SinDeg(ry) * scaleY;
        break;
    }
    case TransformMode::NoRotationOrReflection: {
        // Squared length of the parent's x axis. Near zero that axis has no direction to work
        // with, and the angle is taken from the y axis instead.
        float s = pa * pa + pc * pc, prx;
        if (s > 0.0001f) {
            // The parent's y axis is rebuilt at a right angle to its x axis, with a length that
            // keeps the parent's area. fabs drops the sign of the area and with it any mirroring.
            s = std::fabs(pa * pd - pb * pc) / s;
            // Takes the skeleton's scale out of the parent's axis, since the end of the function
            // multiplies it in for this mode.
            pa /= sx;
            pc /= sy;
            pb = pc * s;
            pd = pa * s;
            prx = std::atan2(pc, pa) / kDeg;
        } else {
            pa = 0;
            pc = 0;
            prx = 90 - std::atan2(pd, pb) / kDeg;
        }
        // Taking the parent's angle off the child's cancels it in the product below, so the bone
        // does not turn with its parent.
        const float rx = rotation + shearX - prx, ry = rotation + shearY - prx + 90;
        const float la = CosDeg(rx) * scaleX, lb = CosDeg(ry) * scaleY, lc = SinDeg(rx) * scaleX,
                    ld = SinDeg(ry) * scaleY;
        a = pa * la - pb * lc;
        b = pa * lb - pb * ld;
        c = pc * la + pd * lc;
        d = pc * lb + pd * ld;
        break;
    }
    case TransformMode::NoScale:
    case TransformMode::NoScaleOrReflection: {
        const float cs = CosDeg(rotation), sn = SinDeg(rotation);
        // The direction of the bone's x axis after the parent's matrix, without the skeleton's
        // scale. Dividing by its length below removes the parent's scale but keeps its rotation.
        float za = (pa * cs + pb * sn) / sx, zc = (pc * cs + pd * sn) / sy;
        float s = std::sqrt(za * za + zc * zc);
        // The test leaves a collapsed axis at almost zero instead of dividing by it.
        if (s > 0.00001f) s = 1 / s;
        za *= s;
        zc *= s;
        s = std::sqrt(za * za + zc * zc);
        // NoScale keeps a parent's mirroring by turning the y axis round; NoScaleOrReflection does
        // not. A negative determinant counts as the parent's mirroring only if the skeleton's
        // scale does not explain it: with sx 1 and sy -1 it is expected.
        if (data->mode == TransformMode::NoScale && ((pa * pd - pb * pc < 0) != ((sx < 0) != (sy < 0)))) s = -s;
        const float r = 3.14159265358979323846f / 2 + std::atan2(zc, za);
        const float zb = std::cos(r) * s, zd = std::sin(r) * s;
        // Only shear and scale are left here, as the rotation already went into za and zc.
        const float la = CosDeg(shearX) * scaleX, lb = CosDeg(90 + shearY) * scaleY, lc = SinDeg(shearX) * scaleX,
                    ld = SinDeg(90 + shearY) * scaleY;
        a = za * la + zb * lc;
        b = za * lb + zb * ld;
        c = zc * la + zd * lc;
        d = zc * lb + zd * ld;
        break;
    }
    }
    // Puts the skeleton's scale back for the modes that built their axes without it.
    a *= sx;
    b *= sx;
    c *= sy;
    d *= sy;
}

float Bone::WorldRotationX() const { return std::atan2(c, a) / kDeg; }
float Bone::WorldRotationY() const { return std::atan2(d, b) / kDeg; }
// A length is never negative, so the sign of a mirrored scale is not seen here.
float Bone::WorldScaleX() const { return std::sqrt(a * a + c * c); }
float Bone::WorldScaleY() const { return std::sqrt(b * b + d * d); }
// Applies the inverse of the world matrix. With a 2, d 4, b and c 0 and the bone at (10, 0), the
// world point (14, 8) gives (2, 2). A matrix that cannot be inverted gives (0, 0).
void Bone::WorldToLocal(float wx, float wy, float* lx, float* ly) const {
    const float det = a * d - b * c;
    const float inv = det != 0 ? 1 / det : 0;
    const float dx = wx - worldX, dy = wy - worldY;
    *lx = dx * d * inv - dy * b * inv;
    *ly = dy * a * inv - dx * c * inv;
}

// index has to be this slot's own position in the skeleton, since skins are keyed by it. The
// attachment depends on the skin active at the time of the call.
void Slot::SetToSetupPose(const Skeleton& skeleton, int32_t index) {
    colour = data->colour;
    dark = data->dark;
    attachment = data->attachment.empty() ? nullptr : skeleton.GetAttachment(index, data->attachment);
}

// Leaves the skeleton in its setup pose with local values only, so UpdateWorldTransform has to run
// before world positions are read. The data is kept by pointer and must outlive the skeleton.
Skeleton::Skeleton(const SkeletonData* d) : data(d) {
    // Sized in one step before any pointer is taken: parents, slots and the draw order point into
    // these vectors, so they must not be resized later.
    bones.resize(d->bones.size());
    for (size_t i = 0; i < bones.size(); ++i) {
        bones[i].data = &d->bones[i];
        bones[i].parent = d->bones[i].parent >= 0 ? &bones[size_t(d->bones[i].parent)] : nullptr;
    }
    slots.resize(d->slots.size());
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].data = &d->slots[i];
        slots[i].bone = &bones[size_t(d->slots[i].bone)];
        drawOrder.push_back(&slots[i]);
    }
    SetBonesToSetupPose();
    SetSlotsToSetupPose();
}
void Skeleton::UpdateWorldTransform() {
    // Parents come before their children in the data, so one pass in order poses every bone.
    for (Bone& b : bones) b.UpdateWorldTransform(*this);
}
void Skeleton::SetBonesToSetupPose() {
    for (Bone& b : bones) b.SetToSetupPose();
}
void Skeleton::SetSlotsToSetupPose() {
    // The draw order goes back to the slots' own order along with their colours and attachments.
    drawOrder.clear();
    for (size_t i = 0; i < slots.size(); ++i) {
        slots[i].SetToSetupPose(*this, int32_t(i));
        drawOrder.push_back(&slots[i]);
    }
}
Bone* Skeleton::FindBone(const char* name) {
    const int32_t i = data->FindBone(name);
    return i < 0 ? nullptr : &bones[size_t(i)];
}
Slot* Skeleton::FindSlot(const char* name) {
    const int32_t i = data->FindSlot(name);
    return i < 0 ? nullptr : &slots[size_t(i)];
}
int32_t Skeleton::FindSlotIndex(const char* name) const { return data->FindSlot(name); }
// The active skin is asked first and the default skin fills the gaps, so a skin needs to hold only
// what differs.
const Attachment* Skeleton::GetAttachment(int32_t slot, const std::string& name) const {
    if (skin)
        if (const Attachment* a = skin->Get(slot, name)) return a;
    return data->defaultSkin ? data->defaultSkin->Get(slot, name) : nullptr;
}
void Skeleton::SetSkin(const Skin* newSkin) {
    if (newSkin == skin) return;
    // Slots that show the old skin's attachment take the new skin's of the same name.
    // One walk over the old skin's entries: a slot follows the first entry that shows its attachment.
    if (newSkin && skin) {
        std::vector<uint8_t> done(slots.size(), 0);
        for (const SkinEntry& e : skin->entries) {
            // A slot that has been settled is skipped, so a later entry with the same attachment
            // under another name cannot change it again.
            if (e.slot < 0 || size_t(e.slot) >= slots.size() || done[size_t(e.slot)]) continue;
            Slot& s = slots[size_t(e.slot)];
            if (!s.attachment || e.attachment != s.attachment) continue;
            done[size_t(e.slot)] = 1;
            // If the new skin has no attachment of this name, the slot goes on showing the old
            // one.
            if (Attachment* a = newSkin->Get(e.slot, e.name)) s.attachment = a;
        }
    }
    // When there was no skin before, or null is given, the slots keep what they show.
    // SetSlotsToSetupPose looks their setup attachments up again through the new skin.
    skin = newSkin;
}
// An unknown name returns false and leaves the current skin in place.
bool Skeleton::SetSkinByName(const char* name) {
    Skin* s = data->FindSkin(name);
    if (!s) return false;
    SetSkin(s);
    return true;
}

// out takes 8 floats, in the corner order of UpdateOffset. The bone's world transform must be up
// to date.
void RegionWorldVertices(const Attachment& r, const Bone& bone, float* out) {
    for (int32_t i = 0; i < 8; i += 2) {
        const float ox = r.offset[i], oy = r.offset[i + 1];
        out[i] = ox * bone.a + oy * bone.b + bone.worldX;
        out[i + 1] = ox * bone.c + oy * bone.d + bone.worldY;
    }
}
// out needs room for as many floats as a.vertices holds. Meshes, bounding boxes and clipping
// polygons all keep their points in that list, relative to the slot's bone.
void VertexWorldVertices(const Attachment& a, const Slot& slot, float* out) {
    const Bone& bone = *slot.bone;
    for (size_t i = 0; i < a.vertices.size(); i += 2) {
        const float vx = a.vertices[i], vy = a.vertices[i + 1];
        out[i] = vx * bone.a + vy * bone.b + bone.worldX;
        out[i + 1] = vx * bone.c + vy * bone.d + bone.worldY;
    }
}

// ---- animation ----
namespace {

// The key at or before the time (the first key when the time is before it).
size_t KeyAt(const std::vector<float>& times, float time) {
    // upper_bound finds the first key later than the time, and the one before it applies. For
    // times 0, 0.5 and 1, a time of 0.5 or 0.7 gives index 1.
    const auto it = std::upper_bound(times.begin(), times.end(), time);
    return it == times.begin() ? 0 : size_t(it - times.begin()) - 1;
}

// The timeline's values at the time, interpolated linearly unless the key is stepped.
void ValuesAt(const Timeline& t, float time, float* out) {
    const int32_t stride = t.Stride();
    const size_t k = KeyAt(t.times, time);
    const float* v0 = &t.values[k * size_t(stride)];
    // Nothing to blend towards after the last key, on a stepped key, or at or before the key
    // itself, so the key's values are taken as they are.
    if (k + 1 >= t.times.size() || t.stepped[k] || time <= t.times[k]) {
        for (int32_t i = 0; i < stride; ++i) out[i] = v0[i];
        return;
    }
    const float* v1 = v0 + stride;
    const float span = t.times[k + 1] - t.times[k];
    const float p = span > 0 ? (time - t.times[k]) / span : 1;
    // Keys of 10 at time 0 and 30 at time 1 give 10 + 20 * 0.25 = 15 at time 0.25.
    for (int32_t i = 0; i < stride; ++i) out[i] = v0[i] + (v1[i] - v0[i]) * p;
}

// The start is left out and the end included, so successive calls that join up fire each event
// once. Event times are never negative, so a from of -1 also takes in an event at 0.
void FireEvents(const Timeline& t, float from, float to, std::vector<Event>* out) {
    for (const Event& e : t.events)
        if (e.time > from && e.time <= to) out->push_back(e);
}

}  // namespace

// Moves the skeleton's local pose towards this animation by alpha, starting from whatever pose it
// holds. A negative lastTime means the animation was not applied before. With first set, timelines
// that have not reached their first key give the setup pose; otherwise they leave the pose alone.
// World transforms are not updated here.
void Animation_Apply(const Animation& anim, Skeleton& sk, float lastTime, float time, bool loop, float alpha,
                     bool first, std::vector<Event>* events) {
    if (loop && anim.duration > 0) {
        if (events && lastTime >= 0) {
            // Events between the last time and this one, across every wrap, each pass once.
            const float d = anim.duration;
            // Both ends are shifted back by the same whole number of passes. With a duration of 1,
            // going from 1.9 to 2.3 gives from 0.9 and to 1.3: the loop fires events after 0.9 up
            // to 1, and the last pass those from 0 to 0.3.
            float from = std::fmod(lastTime, d), to = time - (lastTime - from);
            // Limits the work after a very long time step: past 64 wraps the loop stops.
            int32_t guard = 0;
            while (to > d && guard++ < 64) {
                for (const Timeline& t : anim.timelines)
                    if (t.type == TimelineType::Event) FireEvents(t, from, d, events);
                from = -1;  // the next pass includes its start
                to -= d;
            }
            for (const Timeline& t : anim.timelines)
                if (t.type == TimelineType::Event) FireEvents(t, from == -1 ? -1 : from, to, events);
            // Keeps the timeline loop below from firing the same events again.
            events = nullptr;
        }
        time = std::fmod(time, anim.duration);
        if (lastTime >= 0) lastTime = std::fmod(lastTime, anim.duration);
    } else if (!loop) {
        // An animation that does not loop holds its end pose. lastTime is not clamped, so once it
        // has reached the end no event lies between the two times and none is repeated.
        time = std::min(time, anim.duration);
    }
    for (const Timeline& t : anim.timelines) {
        if (t.type == TimelineType::Event) {
            if (events) FireEvents(t, lastTime < 0 ? -1 : lastTime, time, events);
            continue;
        }
        const bool before = time < t.times[0];
        if (t.type == TimelineType::Attachment || t.type == TimelineType::Colour) {
            Slot& slot = sk.slots[size_t(t.target)];
            if (t.type == TimelineType::Attachment) {
                if (before) {
                    // Only the first layer resets the slot; on a higher one the attachment set by
                    // a lower track stays.
                    if (first) slot.SetToSetupPose(sk, t.target);
                    continue;
                }
                // Attachments switch, they do not blend: the incoming animation's key wins past half.
                if (alpha < 0.5f && !first) continue;
                const std::string& name = t.names[KeyAt(t.times, time)];
                // An empty name hides the slot. Other names go through the active skin, so the
                // same key can show different attachments under different skins.
                slot.attachment = name.empty() ? nullptr : sk.GetAttachment(t.target, name);
            } else {
                float v[4];
                if (before) {
                    if (!first) continue;
                    const Colour& c = slot.data->colour;
                    v[0] = c.r, v[1] = c.g, v[2] = c.b, v[3] = c.a;
                } else {
                    ValuesAt(t, time, v);
                }
                Colour& c = slot.colour;
                // At full alpha the key's colour is written as it is, without the rounding of a
                // blend. Below that the slot's current colour moves part of the way.
                if (alpha >= 1) c = Colour{v[0], v[1], v[2], v[3]};
                else c.r += (v[0] - c.r) * alpha, c.g += (v[1] - c.g) * alpha, c.b += (v[2] - c.b) * alpha,
                     c.a += (v[3] - c.a) * alpha;
            }
            continue;
        }
        Bone& bone = sk.bones[size_t(t.target)];
        const BoneData& bd = *bone.data;
        float v[2] = {0, 0};
        if (before) {
            if (!first) continue;
            // Before its first key a timeline holds the setup pose.
            if (t.type == TimelineType::Scale) v[0] = v[1] = 1;
        } else {
            ValuesAt(t, time, v);
        }
        switch (t.type) {
        case TimelineType::Rotate: {
            float target = bd.rotation + v[0];
            // remainder gives a turn within -180 to 180 degrees. From 10 towards 350 it is -20,
            // not 340, so an alpha of 0.5 ends at 0.
            const float r = std::remainder(target - bone.rotation, 360.0f);  // the short way round
            bone.rotation += r * alpha;
            break;
        }
        case TimelineType::Translate:
            // The target is the setup value plus the key's offset, and the bone covers the alpha
            // part of the distance to it.
            bone.x += (bd.x + v[0] - bone.x) * alpha;
            bone.y += (bd.y + v[1] - bone.y) * alpha;
            break;
        case TimelineType::Scale:
            // Scale keys multiply the setup scale, so a key of 1 gives the setup size whatever
            // that is.
            bone.scaleX += (bd.scaleX * v[0] - bone.scaleX) * alpha;
            bone.scaleY += (bd.scaleY * v[1] - bone.scaleY) * alpha;
            break;
        case TimelineType::Shear:
            bone.shearX += (bd.shearX + v[0] - bone.shearX) * alpha;
            bone.shearY += (bd.shearY + v[1] - bone.shearY) * alpha;
            break;
        default: break;
        }
    }
}

// One shared object that lives as long as the program and must not be freed. It has no timelines,
// so applying it changes nothing.
const Animation* EmptyAnimation() {
    static const Animation empty{"<empty>", 0, {}};
    return &empty;
}

// Pairs are matched by pointer and direction, so from A to B and from B to A are set apart. A
// repeated pair has its duration replaced.
void AnimationStateData::SetMix(const Animation* from, const Animation* to, float duration) {
    for (Mix& m : mixes)
        if (m.from == from && m.to == to) {
            m.duration = duration;
            return;
        }
    mixes.push_back(Mix{from, to, duration});
}
float AnimationStateData::GetMix(const Animation* from, const Animation* to) const {
    for (const Mix& m : mixes)
        if (m.from == from && m.to == to) return m.duration;
    return defaultMix;
}

// Null for a track out of range as well as for one with nothing playing.
TrackEntry* AnimationState::GetCurrent(int32_t track) const {
    return track >= 0 && size_t(track) < tracks.size() ? tracks[size_t(track)].get() : nullptr;
}

// Tracks 0 to 1000 are accepted. The state owns the returned entry, so the pointer is good only
// until the entry is replaced, cleared or dropped at the end of a crossfade.
TrackEntry* AnimationState::SetAnimation(int32_t track, const Animation* animation, bool loop) {
    if (track < 0 || track > 1000 || !animation) return nullptr;
    // Tracks skipped over stay null, which is why Update and Apply test each one.
    if (size_t(track) >= tracks.size()) tracks.resize(size_t(track) + 1);
    std::unique_ptr<TrackEntry> e(new TrackEntry);
    e->animation = animation;
    e->trackIndex = track;
    e->loop = loop;
    std::unique_ptr<TrackEntry>& slot = tracks[size_t(track)];
    if (slot) {
        // Has to be asked while slot still holds the old entry. Without a mix time the old entry
        // is destroyed by the assignment below.
        e->mixDuration = data->GetMix(slot->animation, animation);
        if (e->mixDuration > 0) {
            slot->mixingFrom.reset();  // one crossfade at a time: the older one is dropped
            e->mixingFrom = std::move(slot);
        }
    }
    slot = std::move(e);
    return slot.get();
}

TrackEntry* AnimationState::SetEmptyAnimation(int32_t track, float mixDuration) {
    TrackEntry* e = SetAnimation(track, EmptyAnimation(), false);
    if (e) {
        // Replaces the time SetAnimation took from the mix table. Zero or less drops the old
        // animation at once.
        e->mixDuration = mixDuration;
        if (mixDuration <= 0) e->mixingFrom.reset();
    }
    return e;
}

// Only empties the track. The pose it last wrote stays on the skeleton until something else sets
// it.
void AnimationState::ClearTrack(int32_t track) {
    if (track >= 0 && size_t(track) < tracks.size()) tracks[size_t(track)].reset();
}

// Advances the clocks only; Apply does the posing and fires events for the time passed since its
// own last call.
void AnimationState::Update(float delta) {
    for (auto& t : tracks) {
        if (!t) continue;
        t->trackTime += delta;
        if (t->mixingFrom) {
            t->mixTime += delta;
            t->mixingFrom->trackTime += delta;
            // Once the mix time is used up the old entry is freed. With a mix of 0.5 from mixTime
            // 0 and steps of 0.25, the first Apply blends at 0.5 and the second sees the new
            // animation alone.
            if (t->mixTime >= t->mixDuration) t->mixingFrom.reset();
        }
    }
}

// Applies the tracks in rising order, so higher ones write over lower ones. It changes local
// values only and is followed by Skeleton::UpdateWorldTransform. Events are gathered while posing
// and reported after the last track.
void AnimationState::Apply(Skeleton& skeleton) {
    queued.clear();
    std::vector<Event> events;
    for (auto& t : tracks) {
        if (!t) continue;
        const bool first = t->trackIndex == 0;
        float alpha = 1;
        if (TrackEntry* from = t->mixingFrom.get()) {
            events.clear();
            // The outgoing animation is applied in full and the new one is then mixed over it by
            // alpha, so the blend needs no second copy of the pose.
            Animation_Apply(*from->animation, skeleton, from->trackLast, from->trackTime, from->loop, 1, first,
                            &events);
            for (Event& e : events) queued.emplace_back(t->trackIndex, std::move(e));
            from->trackLast = from->trackTime;
            alpha = t->mixDuration > 0 ? std::min(1.0f, t->mixTime / t->mixDuration) : 1;
        }
        events.clear();
        // During a crossfade the new entry does not count as first. Timelines that have not
        // reached their first key then leave the outgoing pose instead of jumping to the setup
        // pose.
        Animation_Apply(*t->animation, skeleton, t->trackLast, t->trackTime, t->loop, alpha,
                        first && !t->mixingFrom, &events);
        for (Event& e : events) queued.emplace_back(t->trackIndex, std::move(e));
        // The next Apply fires only events later than this time.
        t->trackLast = t->trackTime;
    }
    // Without a listener the events stay in queued, where they can be read until the next Apply
    // clears them.
    if (!listener) return;
    // The listener may run scripts that change this state: walk a copy and look entries up again.
    std::vector<std::pair<int32_t, Event>> walk;
    walk.swap(queued);
    // The entry passed is the one on the track now, which may be null or another one if an earlier
    // call of the listener changed the track.
    for (auto& q : walk) listener(this, EventType::Event, GetCurrent(q.first), &q.second);
}

// ---- bounds ----
void SkeletonBounds::Update(const Skeleton& sk, bool updateAabb) {
    // boxes and polygons are filled in slot order and match index for index. The bones' world
    // transforms must be up to date.
    boxes.clear();
    size_t used = 0;
    for (const Slot& s : sk.slots) {
        if (!s.attachment || s.attachment->type != AttachmentType::BoundingBox) continue;
        boxes.push_back(s.attachment);
        // Polygons from the last call are used again, which spares allocating their vertex lists
        // each time. The resize after the loop drops those left over.
        if (polygons.size() <= used) polygons.emplace_back();
        Polygon& p = polygons[used++];
        p.vertices.resize(s.attachment->vertices.size());
        VertexWorldVertices(*s.attachment, s, p.vertices.data());
    }
    polygons.resize(used);
    // The minimum and maximum then keep their values from an earlier call.
    if (!updateAabb) return;
    minX = minY = 1e30f;
    maxX = maxY = -1e30f;
    for (const Polygon& p : polygons)
        for (size_t i = 0; i < p.vertices.size(); i += 2) {
            minX = std::min(minX, p.vertices[i]);
            maxX = std::max(maxX, p.vertices[i]);
            minY = std::min(minY, p.vertices[i + 1]);
            maxY = std::max(maxY, p.vertices[i + 1]);
        }
    // Without any box the start values of 1e30 would remain, so the bounds become an empty box at
    // 0, 0.
    if (polygons.empty()) minX = minY = maxX = maxY = 0;
}

bool SkeletonBounds::PolygonContainsPoint(const Polygon& p, float x, float y) {
    const float* v = p.vertices.data();
    const int32_t n = int32_t(p.vertices.size());
    // n counts floats, so 6 stands for three points.
    if (n < 6) return false;
    int32_t prev = n - 2;
    bool inside = false;
    for (int32_t i = 0; i < n; i += 2) {
        const float vy = v[i + 1], py = v[prev + 1];
        // Counts an edge only if one end lies below y and the other at or above it. A corner
        // shared by two edges is thus not counted twice, and a level edge is skipped, so py - vy
        // below is never zero.
        if ((vy < y && py >= y) || (py < y && vy >= y)) {
            const float vx = v[i];
            // Each edge crossing to the left of the point flips the answer. For the square from 0
            // to 10 and the point (5, 5), the left edge at x 0 flips it and the right one at 10
            // does not, so the point is inside.
            if (vx + (y - vy) / (py - vy) * (v[prev] - vx) < x) inside = !inside;
        }
        prev = i;
    }
    return inside;
}

// Tests the segment against each edge, beginning with the one that closes the polygon. A segment
// lying wholly inside crosses no edge and gives false.
bool SkeletonBounds::PolygonIntersectsSegment(const Polygon& p, float x1, float y1, float x2, float y2) {
    const float* v = p.vertices.data();
    const int32_t n = int32_t(p.vertices.size());
    if (n < 4) return false;
    const float w12 = x1 - x2, h12 = y1 - y2, det1 = x1 * y2 - y1 * x2;
    float x3 = v[n - 2], y3 = v[n - 1];
    for (int32_t i = 0; i < n; i += 2) {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4, w34 = x3 - x4, h34 = y3 - y4;
        const float det3 = w12 * h34 - h12 * w34;
        // Zero means the two lines are parallel, so they have no single crossing point to test.
        if (det3 != 0) {
            // Crossing point of the two endless lines; the ranges then check that it lies on both
            // pieces. The segment (0, 5) to (10, 5) and the edge (5, 0) to (5, 10) give 500 / 100
            // = 5 for x and also 5 for y.
            const float x = (det1 * w34 - w12 * det2) / det3;
            if (((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) && ((x >= x1 && x <= x2) || (x >= x2 && x <= x1))) {
                const float y = (det1 * h34 - h12 * det2) / det3;
                if (((y >= y3 && y <= y4) || (y >= y4 && y <= y3)) && ((y >= y1 && y <= y2) || (y >= y2 && y <= y1)))
                    return true;
            }
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

bool SkeletonBounds::ContainsPoint(float x, float y) const {
    for (const Polygon& p : polygons)
        if (PolygonContainsPoint(p, x, y)) return true;
    return false;
}
bool SkeletonBounds::IntersectsSegment(float x1, float y1, float x2, float y2) const {
    for (const Polygon& p : polygons)
        if (PolygonIntersectsSegment(p, x1, y1, x2, y2)) return true;
    return false;
}

// ---- clipping ----
void SkeletonClipping::ClipStart(const Slot& slot, const Attachment& c) {
    // One clip at a time: a second start is ignored until ClipEnd.
    if (clip) return;
    clip = &c;
    polygon.resize(c.vertices.size());
    // The polygon is fixed in world space here, so the slot's bone must already be posed.
    VertexWorldVertices(c, slot, polygon.data());
    // Keep one winding so that "inside" is the same side of every edge.
    float area = 0;
    const size_t n = polygon.size();
    for (size_t i = 0; i < n; i += 2) {
        const size_t j = (i + 2) % n;
        // Adds up twice the signed area. The points (0, 0), (4, 0), (4, 4) give 16; the same
        // points in reverse order give -16 and are turned round below.
        area += polygon[i] * polygon[j + 1] - polygon[j] * polygon[i + 1];
    }
    if (area < 0)
        for (size_t i = 0, j = n - 2; i < j; i += 2, j -= 2) {
            // x and y are swapped as a pair, so the points change order but stay whole.
            // ClipTriangles relies on the positive winding.
            std::swap(polygon[i], polygon[j]);
            std::swap(polygon[i + 1], polygon[j + 1]);
        }
}
// Does nothing unless this slot is the one the active clip names as its end.
void SkeletonClipping::ClipEnd(int32_t slotIndex) {
    if (clip && clip->endSlot == slotIndex) ClipEnd();
}
void SkeletonClipping::ClipEnd() {
    clip = nullptr;
    // With no edges left, ClipTriangles passes its triangles through uncut.
    polygon.clear();
}

// Cuts each triangle by every edge of the polygon in turn, keeping the inner side, which treats
// the clip polygon as convex. The three result lists are replaced on each call, and their indices
// refer to clippedVertices, not to the input.
void SkeletonClipping::ClipTriangles(const float* vertices, const uint16_t* triangles, int32_t triangleCount,
                                     const float* uvs) {
    clippedVertices.clear();
    clippedUVs.clear();
    clippedTriangles.clear();
    const size_t edges = polygon.size() / 2;
    std::vector<float> in, out;
    for (int32_t t = 0; t < triangleCount; ++t) {
        const uint16_t* tri = triangles + t * 3;
        const float ax = vertices[tri[0] * 2], ay = vertices[tri[0] * 2 + 1];
        const float bx = vertices[tri[1] * 2], by = vertices[tri[1] * 2 + 1];
        const float cx = vertices[tri[2] * 2], cy = vertices[tri[2] * 2 + 1];
        in = {ax, ay, bx, by, cx, cy};
        for (size_t e = 0; e < edges && !in.empty(); ++e) {
            const float ex = polygon[e * 2], ey = polygon[e * 2 + 1];
            const float fx = polygon[((e + 1) % edges) * 2], fy = polygon[((e + 1) % edges) * 2 + 1];
            // Cross product of the edge and the point, zero or more on the inner side. For the
            // edge (0, 0) to (4, 0) the point (1, 2) gives 8.
            auto side = [&](float px, float py) { return (fx - ex) * (py - ey) - (fy - ey) * (px - ex); };
            out.clear();
            const size_t n = in.size() / 2;
            for (size_t i = 0; i < n; ++i) {
                const float px = in[i * 2], py = in[i * 2 + 1];
                const float qx = in[((i + 1) % n) * 2], qy = in[((i + 1) % n) * 2 + 1];
                const float sp = side(px, py), sq = side(qx, qy);
                if (sp >= 0) out.insert(out.end(), {px, py});
                // The side changes between p and q, so the crossing point is added. The signs
                // differ, so sp - sq is never zero; sp 8 and sq -8 give k 0.5, the middle.
                if ((sp >= 0) != (sq >= 0)) {
                    const float k = sp / (sp - sq);
                    out.insert(out.end(), {px + (qx - px) * k, py + (qy - py) * k});
                }
            }
            // The piece left by this edge is what the next edge cuts.
            in.swap(out);
        }
        // Fewer than three points means the triangle lies outside.
        if (in.size() < 6) continue;
        // Texture coordinates by the barycentric weights of the original triangle.
        const float d = (by - cy) * (ax - cx) + (cx - bx) * (ay - cy);
        // A triangle without area gets zero for wa and wb, so its points take the texture
        // coordinates of the third corner.
        const float id = d != 0 ? 1 / d : 0;
        const size_t base = clippedVertices.size() / 2;
        const size_t n = in.size() / 2;
        // Indices are 16 bits wide, so once the output is full the remaining triangles are left
        // out.
        if (base + n > 65535) break;
        for (size_t i = 0; i < n; ++i) {
            const float px = in[i * 2], py = in[i * 2 + 1];
            // The weights are 1 at their own corner and 0 at the others, and together make 1. New
            // points on cut edges therefore get the texture position they had in the uncut
            // triangle.
            const float wa = ((by - cy) * (px - cx) + (cx - bx) * (py - cy)) * id;
            const float wb = ((cy - ay) * (px - cx) + (ax - cx) * (py - cy)) * id;
            const float wc = 1 - wa - wb;
            clippedVertices.insert(clippedVertices.end(), {px, py});
            clippedUVs.push_back(uvs[tri[0] * 2] * wa + uvs[tri[1] * 2] * wb + uvs[tri[2] * 2] * wc);
            clippedUVs.push_back(uvs[tri[0] * 2 + 1] * wa + uvs[tri[1] * 2 + 1] * wb + uvs[tri[2] * 2 + 1] * wc);
        }
        // A triangle cut by straight lines stays convex, so a fan from its first point covers it.
        // Five points give (0, 1, 2), (0, 2, 3) and (0, 3, 4), each shifted by base.
        for (size_t i = 1; i + 1 < n; ++i)
            clippedTriangles.insert(clippedTriangles.end(),
                                    {uint16_t(base), uint16_t(base + i), uint16_t(base + i + 1)});
    }
}

}  // namespace Kit
