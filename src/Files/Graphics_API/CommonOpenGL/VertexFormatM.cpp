// The vertex-format table: formats chained in 128 buckets by id in insertion order, the one-entry
// cache, element layout and GL descriptions, and freeing at the end of a game.
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"

#include <GLES2/gl2.h>

#include "Files/Code/Code_Guard.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Platform/MemoryManager.h"

// Keeps vertex formats findable by id from registration to deletion. A format starts zeroed, grows
// by AddElement and enters the table through Register, which also derives its GL description;
// look-ups then go through Find and its one-entry cache. The cache and the buckets point at the
// same records, so FreeFormat clears a matching cache entry before handing the record to
// Guard_Release, which decides when the memory goes.
VertexFormatBuilder g_VertexFormatBuilder{nullptr, 0};

namespace {

struct Node {
    int32_t id;
    VertexFormat* format;
    Node* prev;
    Node* next;
};
struct Bucket {
    Node* head;
    Node* tail;
};

constexpr int32_t kBuckets = 128;
Bucket s_Buckets[kBuckets];
VertexFormat* s_Cache = nullptr;
uint32_t s_NextId = 0;
int32_t s_VertexFormatCount = 0;

// The low seven bits choose the bucket, so 0x1000000 and 0x1000080 share bucket 0. The unsigned
// cast keeps a negative id in range: -1 gives 127.
Bucket& BucketOf(int32_t id) { return s_Buckets[uint32_t(id) & (kBuckets - 1)]; }

Node* NodeOf(int32_t id) {
    for (Node* n = BucketOf(id).head; n; n = n->next)
        if (n->id == id) return n;
    return nullptr;
}

void Unlink(Node* n) {
    Bucket& b = BucketOf(n->id);
    (n->prev ? n->prev->next : b.head) = n->next;
    (n->next ? n->next->prev : b.tail) = n->prev;
    --s_VertexFormatCount;
}

// A format leaves the cache at once; its memory goes when no built-in that may hold it runs (the
// look-up marks a built-in as holding).
void FreeFormat(VertexFormat* f) {
    if (s_Cache == f) s_Cache = nullptr;
    Guard_Release(
        [](void* record) {
            auto* freed = static_cast<VertexFormat*>(record);
            VertexFormat_FreeGLInfo(freed);
            MM_Free(freed->elements);
            MM_Free(freed);
        },
        f);
}

}  // namespace

int32_t VertexFormat_TypeSize(int32_t type) {
    static constexpr int32_t kSizes[7] = {0, 4, 8, 12, 16, 4, 4};
    return type >= 1 && type <= 6 ? kSizes[type] : 0;
}

// The table's one look-up: the running built-in holds the format from here.
VertexFormat* VertexFormat_Find(int32_t id) {
    // A cached null never counts as a hit, so an unknown id walks its bucket on each call.
    if (!s_Cache || s_Cache->id != id) {
        Node* n = NodeOf(id);
        s_Cache = n ? n->format : nullptr;
    }
    if (s_Cache) Guard_Hold();
    return s_Cache;
}

int32_t VertexFormat_Stride(int32_t id) {
    const VertexFormat* f = VertexFormat_Find(id);
    return f ? f->stride : 0;
}

VertexFormat* VertexFormat_Create() { return static_cast<VertexFormat*>(MM_AllocZero(sizeof(VertexFormat))); }

// Elements are packed without padding, the stride so far being the next offset: float3, colour,
// float2 land at 0, 12 and 16 and leave a stride of 24.
void VertexFormat_AddElement(VertexFormat* f, int32_t type, int32_t usage, int32_t bit) {
    const int32_t offset = f->stride;
    f->elements = static_cast<VertexFormatElement*>(
        MM_ReAlloc(f->elements, sizeof(VertexFormatElement) * size_t(f->count + 1)));
    f->elements[f->count++] = VertexFormatElement{offset, type, usage, bit};
    f->stride = offset + VertexFormat_TypeSize(type);
    f->bitMask |= bit;
    // Masking keeps the shift within 32 bits; usages 1, 2 and 4 together give 2 + 4 + 16 = 22.
    f->usageMask |= int32_t(1u << (usage & 31));
}

int32_t VertexFormat_Register(VertexFormat* f) {
    f->id = VERTEX_FORMAT_ID_BASE | int32_t(s_NextId++ & 0xFFFFFFu);
    auto* n = static_cast<Node*>(MM_AllocZero(sizeof(Node)));
    n->id = f->id;
    n->format = f;
    Bucket& b = BucketOf(f->id);
    n->prev = b.tail;
    (b.tail ? b.tail->next : b.head) = n;
    b.tail = n;
    ++s_VertexFormatCount;
    VertexFormat_BuildGLInfo(f);
    return f->id;
}

void VertexFormat_BuildGLInfo(VertexFormat* f) {
    VertexFormat_FreeGLInfo(f);
    f->glInfo = static_cast<VertexFormatGLInfo*>(MM_AllocZero(sizeof(VertexFormatGLInfo) * size_t(f->count ? f->count : 1)));
    for (int32_t e = 0; e < f->count; ++e) {
        VertexFormatGLInfo& g = f->glInfo[e];
        const int32_t type = f->elements[e].type;
        if (type >= 1 && type <= 3) {
            g.glType = GL_FLOAT;
            g.components = type;
        } else if (type == 5 || type == 6) {
            g.glType = GL_UNSIGNED_BYTE;
            g.components = 4;
            // Normalising maps a colour byte of 255 to 1.0, while ubyte4 reaches the shader as
            // 255.0.
            g.normalised = type == 5;
        } else {
            g.glType = GL_FLOAT;
            g.components = 4;
        }
        // The count starts from zeroed memory: usages 1, 4, 4 get indices 0, 0, 1.
        for (int32_t k = 0; k < e; ++k) g.usageIndex += f->elements[k].usage == f->elements[e].usage;
    }
}

void VertexFormat_FreeGLInfo(VertexFormat* f) {
    MM_Free(f->glInfo);
    f->glInfo = nullptr;
}

void VertexFormat_Delete(VertexFormat* f) {
    if (!f) return;
    // An unregistered format has no node, and the pointer test keeps another format's node from
    // being unlinked.
    if (Node* n = NodeOf(f->id); n && n->format == f) {
        Unlink(n);
        MM_Free(n);
    }
    FreeFormat(f);
}

void VertexFormat_FreeAll() {
    // Vertices still batched may depend on these formats, so they are drawn before the formats go.
    GR_Batch_Flush();
    for (Bucket& b : s_Buckets) {
        for (Node* n = b.head; n;) {
            // Read before the node is freed.
            Node* next = n->next;
            FreeFormat(n->format);
            MM_Free(n);
            n = next;
        }
        b = Bucket{};
    }
    s_VertexFormatCount = 0;
    s_Cache = nullptr;
    // A format left under construction belongs to no table: it goes too.
    if (g_VertexFormatBuilder.format) FreeFormat(g_VertexFormatBuilder.format);
    g_VertexFormatBuilder = VertexFormatBuilder{nullptr, 0};
}

int32_t VertexFormat_Count() { return s_VertexFormatCount; }
