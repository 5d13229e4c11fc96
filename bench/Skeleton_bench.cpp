// 200 instances of a 30-bone skeleton (a region on every bone, every bone keyed) posed and drawn
// each frame on the headless display at 1024x768: the update alone (track time, apply, world
// transforms, bounds), then update and drawing. Wall time: the GL driver renders on threads of its own.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "BenchDevice.h"
#include "Files/Animation/SkeletonAnimation_Class.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Sprite/Sprite_Class.h"
#include "Files/Sprite/Sprite_Main.h"
#include "kit/SpriteWriter.h"

namespace Skeleton_bench {

namespace {

constexpr int32_t kInstances = 200, kBones = 30;

// Builds the skeleton JSON in one pass, growing four lists side by side so that bone b7, slot s7,
// its attachment and its rotation keys agree on the index. A name changed in one list must change
// in the others, since they refer to each other by name.
std::string SkeletonText() {
    std::string bones = "{\"name\":\"b0\"}", slots, attachments, keys;
    for (int32_t i = 0; i < kBones; ++i) {
        const std::string b = "b" + std::to_string(i), s = "s" + std::to_string(i);
        // The bones form a single chain, each 4 units along its parent, so b29 sits 116 units from
        // b0 before any rotation. Parents are written before their children.
        if (i > 0) bones += ",{\"name\":\"" + b + "\",\"parent\":\"b" + std::to_string(i - 1) + "\",\"x\":4}";
        slots += std::string(i ? "," : "") + "{\"name\":\"" + s + "\",\"bone\":\"" + b + "\",\"attachment\":\"r\"}";
        attachments += std::string(i ? "," : "") + "\"" + s + "\":{\"r\":{\"width\":6,\"height\":6}}";
        // The first and last keys are equal, so the wave repeats without a jump. Rotation is
        // inherited down the chain: at 0.5 the last bone has turned 30 x 12 = 360 degrees.
        keys += std::string(i ? "," : "") + "\"" + b +
                "\":{\"rotate\":[{\"time\":0,\"angle\":0},{\"time\":0.5,\"angle\":12},{\"time\":1,\"angle\":0}]}";
    }
    return "{\"bones\":[" + bones + "],\"slots\":[" + slots + "],\"skins\":[{\"name\":\"default\",\"attachments\":{" +
           attachments + "}}],\"animations\":{\"wave\":{\"bones\":{" + keys + "}}}}";
}

// Loads the sprite on the first call and keeps the result for both benchmarks. A failed load is
// kept too, as null, and is not tried again.
CSprite* Build() {
    static CSprite* s_sprite = []() -> CSprite* {
        kit::Package p;
        const auto frames = kit::AddSpriteFrames(p, 8, 8, 1, {0xFF00FF00u});
        kit::SpriteDef d{.name = "spr_skel", .extended = true, .type = kit::kSpriteSkeletal};
        d.skeletal.entries = frames;
        d.skeletal.format = 2;
        d.skeletal.skeleton = SkeletonText();
        // The region must be called r, the attachment name every slot uses.
        d.skeletal.atlas = "page.png\nsize: 8, 8\nr\n  xy: 0, 0\n  size: 8, 8\n";
        d.skeletal.pages = {{8, 8, 0}};
        if (!Bench_LoadSprites(1024, 768, p, {d})) return nullptr;
        return Sprite_Get(0);
    }();
    return s_sprite;
}

void Run(benchmark::State& state, bool draw) {
    CSprite* s = Build();
    if (!s || !s->m_pSkeletonData) {
        state.SkipWithError(s ? "no skeleton data" : Code_LastLoadError());
        return;
    }
    // Each instance has its own animation state over the one shared skeleton data. Creating and
    // releasing them stays outside the timed loop.
    std::vector<CSkeletonAnimation*> states;
    for (int32_t i = 0; i < kInstances; ++i) states.push_back(new CSkeletonAnimation(s->m_pSkeletonData));
    float frame = 0;
    const int32_t callsBefore = GR_Batch_DrawCalls;
    for (auto _ : state) {
        frame += 1;
        for (int32_t i = 0; i < kInstances; ++i) {
            CSkeletonAnimation* k = states[size_t(i)];
            // Adding i puts neighbouring instances one frame apart, so they don't all share a
            // pose. The remainders scatter them inside the display: instance 25 lands at x = 925 %
            // 900 = 25, y = 1325 % 680 = 645.
            k->Update(nullptr, nullptr, frame + float(i), float((i * 37) % 900), float((i * 53) % 680), 1, 1, 0);
            if (draw) s->m_pSkeletonData->DrawSkeleton(k->m_pSkeleton, 0xFFFFFFFFu, 1);
        }
        // Flushing inside the loop charges the batched draws to the iteration that made them.
        if (draw) GR_Batch_Flush();
    }
    for (CSkeletonAnimation* k : states) CSkeletonAnimation::Release(k);
    // The draw counter is a running total, hence the difference.
    state.counters["GL draws/frame"] =
        double(GR_Batch_DrawCalls - callsBefore) / double(state.iterations() ? state.iterations() : 1);
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    // Inverted rate, so time per instance: a 10 ms iteration gives 10 ms / 200 = 50 us, drawing
    // included when draw is set.
    state.counters["s/update"] = benchmark::Counter(double(state.iterations()) * kInstances,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                                                     benchmark::Counter::kIs1000);
}

void BM_Skeleton200x30Update(benchmark::State& state) { Run(state, false); }
void BM_Skeleton200x30UpdateAndDraw(benchmark::State& state) { Run(state, true); }
BENCHMARK(BM_Skeleton200x30Update)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Skeleton200x30UpdateAndDraw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace Skeleton_bench
