// Skeleton and atlas texts as a skeletal sprite record or a ".json" file hands them over: the atlas
// text up to the first NUL byte, the skeleton text after it. What reads is posed, animated on two
// tracks with a crossfade, bounded and clipped.
#include <cstring>
#include <memory>
#include <string>

#include "Files/Animation/Kit/Kit.h"
#include "fuzz/FuzzHost.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietConsole();
    // Pages get no textures here: no file is read for them.
    Kit::SetPageCallbacks(nullptr, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return -1;
    const char* text = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(data, 0, size);
    const size_t atlasLength = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    std::string error;
    std::unique_ptr<Kit::Atlas> atlas(Kit::Atlas_Create(text, int32_t(atlasLength), "", &error));
    if (!atlas || !nul) return 0;
    const char* skeleton = text + atlasLength + 1;
    std::unique_ptr<Kit::SkeletonData> sd(
        Kit::SkeletonData_Read(skeleton, int32_t(size - atlasLength - 1), atlas.get(), &error));
    if (!sd) return 0;
    Kit::Skeleton sk(sd.get());
    for (const auto& skin : sd->skins) sk.SetSkin(skin.get());
    sk.SetSlotsToSetupPose();
    Kit::AnimationStateData mixes(sd.get());
    mixes.defaultMix = 0.25f;
    Kit::AnimationState state(&mixes);
    for (size_t i = 0; i < sd->animations.size() && i < 8; ++i) {
        state.SetAnimation(int32_t(i % 2), sd->animations[i].get(), i % 3 != 0);
        for (int32_t step = 0; step < 4; ++step) {
            state.Update(0.2f);
            state.Apply(sk);
        }
    }
    Kit::g_YDown = size % 2 == 0;
    sk.UpdateWorldTransform();
    Kit::SkeletonBounds bounds;
    bounds.Update(sk, true);
    bounds.ContainsPoint(0, 0);
    bounds.IntersectsSegment(-10, -10, 10, 10);
    Kit::SkeletonClipping clipper;
    std::vector<float> world;
    for (size_t i = 0; i < sk.slots.size(); ++i) {
        const Kit::Slot& slot = sk.slots[i];
        const Kit::Attachment* a = slot.attachment;
        if (!a) continue;
        if (a->type == Kit::AttachmentType::Clipping) {
            clipper.ClipStart(slot, *a);
        } else if (a->type == Kit::AttachmentType::Mesh) {
            world.resize(a->vertices.size());
            Kit::VertexWorldVertices(*a, slot, world.data());
            if (clipper.IsClipping())
                clipper.ClipTriangles(world.data(), a->triangles.data(), int32_t(a->triangles.size() / 3),
                                      a->meshUVs.data());
        }
        clipper.ClipEnd(int32_t(i));
    }
    return 0;
}
