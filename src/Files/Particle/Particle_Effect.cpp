// The ready-made effects on the particle engine. Each effect writes only the settings it names into
// its type and then creates its particles; every random draw comes from the game generator in a
// fixed order (placement x before y), so a seed repeats an effect.
#include "Files/Particle/Particle_Effect.h"

#include <cmath>

#include "Files/Particle/Particle_Main.h"
#include "Files/Room/Room_Class.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/FrameRateTimer.h"
#include "Platform/Random.h"

namespace {

// Slot ids in the particle system table, -1 while there is none; Effect_Init makes a system
// wherever the id no longer names one.
int32_t s_Below = -1, s_Above = -1;
// Entries mean something only while s_TypesExist is true. After that, -1 marks a type to be made
// again at the same index.
int32_t s_Types[EFFECT_TYPE_COUNT];
bool s_TypesExist = false;

// First index of each kind's entries in s_Types. Explosion takes two per size, rain and snow one
// in all, the others three, so a medium flare is 27 + 1 = 28. The last index, 34, must stay below
// EFFECT_TYPE_COUNT.
enum : int32_t {
    kExplosion = 0, kRing = 6, kEllipse = 9, kFirework = 12, kSmoke = 15, kSmokeRising = 18, kStar = 21,
    kSpark = 24, kFlare = 27, kCloud = 30, kRain = 33, kSnow = 34,
};

// A life of L steps at 30 a second, in steps of the real speed: nearest, ties to even, held to int32.
int32_t Life(double L, double f) {
    // Dividing by the scale lengthens a life as steps get shorter: 15 steps at f = 0.5 become 30.
    // The tests below must precede the cast, which is undefined for NaN and for values outside
    // int32.
    const double v = std::nearbyint(L / f);
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}

// Fits setters that take only minimum, maximum, increment and wiggle; ParticleType_Orientation has
// a further argument and is called directly.
void FullTurn(int32_t type, void (*set)(int32_t, float, float, float, float)) { set(type, 0, 360, 0, 0); }

}  // namespace

// The result multiplies rates per step and divides lives. With S = 60 and F = 60 the ratio is 1,
// giving 30 / 60 = 0.5; with F = 40 the ratio is 1.5, so the measured rate decides and gives 30 /
// 40 = 0.75.
double Effect_TimeScale() {
    int32_t S;
    if (g_GameHeader.newFormat) {
        S = g_GameTimer.GetWholeFPS();
    } else {
        const CRoom* room = Room_GetCurrent();
        if (!room) return 1;
        S = room->speed;
    }
    const int32_t F = g_Fps;
    // Also keeps zero out of the divisions below, so the scale is always above 0 and at most 1.
    if (S < 31 || F < 31) return 1;
    return double(S) / double(F) < 1.2 ? 30.0 / S : 30.0 / F;
}

// Destroys nothing: Particle_FreeAll calls this as it frees the tables. Ids kept past that point
// could match unrelated entries of the next tables.
void Effect_Reset() {
    s_Below = s_Above = -1;
    s_TypesExist = false;
}

int32_t Effect_System(bool below) { return below ? s_Below : s_Above; }
int32_t Effect_Type(int32_t index) {
    return s_TypesExist && index >= 0 && index < EFFECT_TYPE_COUNT ? s_Types[index] : -1;
}

// Overwrites every id without destroying the type it named, so it belongs only where no effect
// types exist.
void Effect_CreateTypes() {
    for (int32_t& t : s_Types) t = ParticleType_Create();
    s_TypesExist = true;
}

// Can be called repeatedly: it makes only what is absent, and Effect_Create runs it before each
// effect.
void Effect_Init() {
    const bool layers = g_GameHeader.newFormat;
    if (!ParticleSystem_Exists(s_Below)) {
        // Persistent, so the end of a room does not destroy it; layer id -1 asks for no particular
        // layer.
        s_Below = ParticleSystem_Create(-1, true);
        ParticleSystem_Depth(s_Below, layers ? 50.0f : 100000.0f);
    }
    if (!ParticleSystem_Exists(s_Above)) {
        s_Above = ParticleSystem_Create(-1, true);
        ParticleSystem_Depth(s_Above, layers ? -15000.0f : -100000.0f);
    }
    if (!s_TypesExist) {
        Effect_CreateTypes();
        return;
    }
    // A type the game destroyed is made again in its place; its slot may hold a game's type by now.
    for (int32_t& t : s_Types)
        if (t < 0) t = ParticleType_Create();
}

// ParticleSystem_Destroy calls this for every system, the game's included, so an id that matches
// neither is normal.
void Effect_ForgetSystem(int32_t id) {
    if (id < 0) return;
    if (s_Below == id) s_Below = -1;
    if (s_Above == id) s_Above = -1;
}

void Effect_ForgetType(int32_t id) {
    if (id < 0 || !s_TypesExist) return;
    // The entry is marked, not removed, because the enum offsets depend on every type keeping its
    // index.
    for (int32_t& t : s_Types)
        if (t == id) t = -1;
}

// Frees the particles but keeps the systems and their depths. An id of -1 finds no system and does
// nothing.
void Effect_Clear() {
    ParticleSystem_ClearParticles(s_Below);
    ParticleSystem_ClearParticles(s_Above);
}

// Settings are written before particles are made, because speed, life and size are drawn from the
// type at creation. Increments, gravity and alpha are read from the type at each update, so a
// later effect using the same type also changes particles still alive.
void Effect_Create(bool below, int32_t kind, int32_t size, int32_t colour, float x, float y) {
    Effect_Init();
    if (kind < 0 || kind > 11) return;
    const int32_t system = below ? s_Below : s_Above;
    // Any other size, negative ones included, becomes 1, which keeps the table indexes within
    // 0..2.
    const int32_t z = size == 0 ? 0 : size == 2 ? 2 : 1;
    const double f = Effect_TimeScale();
    const auto F = [f](double v) { return float(v * f); };
    const auto L = [f](double v) { return Life(v, f); };
    const CRoom* room = Room_GetCurrent();
    switch (kind) {
        case 0: {
            static constexpr double size1[3] = {0.1, 0.3, 0.4}, inc1[3] = {0.05, 0.1, 0.2}, inc2[3] = {0.1, 0.2, 0.4};
            static constexpr double speed[3] = {2, 4, 7}, speedInc[3] = {-0.1, -0.18, -0.2};
            static constexpr double lifeMin[3] = {10, 12, 15}, lifeMax[3] = {15, 17, 20};
            // A medium explosion uses types 2 and 3.
            const int32_t first = s_Types[kExplosion + 2 * z], second = s_Types[kExplosion + 2 * z + 1];
            ParticleType_Shape(first, 10);
            ParticleType_Size(first, float(size1[z]), float(size1[z]), F(inc1[z]), 0);
            ParticleType_Orientation(first, 0, 360, 0, 0, false);
            FullTurn(first, ParticleType_Direction);
            ParticleType_Speed(first, F(speed[z]), F(speed[z]), F(speedInc[z]), 0);
            ParticleType_Alpha2(first, 0.6f, 0);
            ParticleType_Life(first, L(lifeMin[z]), L(lifeMax[z]));
            ParticleType_Shape(second, 10);
            ParticleType_Size(second, float(size1[z]), float(size1[z]), F(inc2[z]), 0);
            ParticleType_Orientation(second, 0, 360, 0, 0, false);
            ParticleType_Alpha2(second, 0.8f, 0);
            ParticleType_Life(second, L(lifeMax[z]), L(lifeMax[z]));
            // The given colour lasts because these types keep colour mode 0, and updates recolour
            // only modes 1 and 2.
            ParticleSystem_CreateParticlesColour(system, first, colour, 20, x, y);
            // One black particle that stays in place, since its type sets no speed. It grows twice
            // as fast as the coloured ones and has their longest life.
            ParticleSystem_CreateParticlesColour(system, second, 0, 1, x, y);
            break;
        }
        case 1: case 2: {
            static constexpr double ring[3] = {0.15, 0.25, 0.4}, ellipse[3] = {0.2, 0.35, 0.6};
            static constexpr double lifeMin[3] = {10, 13, 18}, lifeMax[3] = {12, 15, 20};
            const int32_t t = s_Types[(kind == 1 ? kRing : kEllipse) + z];
            ParticleType_Shape(t, 6);
            // Starts at nothing and only grows: at f = 1 a medium ring reaches 12 x 0.25 = 3 after
            // 12 updates.
            ParticleType_Size(t, 0, 0, F(kind == 1 ? ring[z] : ellipse[z]), 0);
            if (kind == 2) ParticleType_Scale(t, 1, 0.5f);
            ParticleType_Alpha2(t, 1, 0);
            ParticleType_Life(t, L(lifeMin[z]), L(lifeMax[z]));
            ParticleSystem_CreateParticlesColour(system, t, colour, 1, x, y);
            break;
        }
        case 3: {
            static constexpr double speedMax[3] = {3, 6, 8}, gravity[3] = {0.1, 0.15, 0.17};
            static constexpr double lifeMin[3] = {15, 20, 30}, lifeMax[3] = {25, 30, 40};
            static constexpr int32_t number[3] = {75, 150, 250};
            // All three sizes configure this one type.
            const int32_t t = s_Types[kFirework + 1];
            ParticleType_Shape(t, 8);
            ParticleType_Size(t, 0.1f, 0.2f, 0, 0);
            ParticleType_Speed(t, F(0.5), F(speedMax[z]), 0, 0);
            FullTurn(t, ParticleType_Direction);
            ParticleType_Alpha2(t, 1, 0.4f);
            ParticleType_Life(t, L(lifeMin[z]), L(lifeMax[z]));
            // Direction 270 points down the room, as y grows downward.
            ParticleType_Gravity(t, F(gravity[z]), 270);
            ParticleSystem_CreateParticlesColour(system, t, colour, number[z], x, y);
            break;
        }
        case 4: case 5: {
            static constexpr double sizeMin[3] = {0.2, 0.4, 0.4}, sizeMax[3] = {0.4, 0.7, 1.0};
            static constexpr double life[3] = {25, 30, 50}, speedMin[3] = {3, 5, 6}, speedMax[3] = {4, 6, 7};
            static constexpr int32_t number[3] = {6, 11, 16}, spread[3] = {10, 30, 60};
            const int32_t t = s_Types[(kind == 4 ? kSmoke : kSmokeRising) + z];
            ParticleType_Shape(t, 10);
            // Shrinks each step; Fade holds the size at 0, which the smallest puffs can reach
            // before they die.
            ParticleType_Size(t, float(sizeMin[z]), float(sizeMax[z]), F(-0.01), 0);
            ParticleType_Alpha2(t, 0.4f, 0);
            ParticleType_Life(t, L(life[z]), L(life[z]));
            // Plain smoke has types of its own that keep the default speed of 0, so it stays where
            // it was made.
            if (kind == 5) {
                ParticleType_Speed(t, F(speedMin[z]), F(speedMax[z]), 0, 0);
                ParticleType_Direction(t, 90, 90, 0, 0);
            }
            const int32_t r = spread[z];
            for (int32_t i = 0; i < number[z]; ++i) {
                // Each coordinate is drawn in its own statement, since C++ does not fix the order
                // in which call arguments are evaluated. For medium smoke the offset is the draw
                // from 30, less 15.
                const float px = x - float(r / 2) + float(Random_Int(r));
                const float py = y - float(r / 2) + float(Random_Int(r));
                ParticleSystem_CreateParticlesColour(system, t, colour, 1, px, py);
            }
            break;
        }
        case 6: case 7: case 8: {
            static constexpr int32_t base[3] = {kStar, kSpark, kFlare}, shape[3] = {4, 9, 8};
            static constexpr double sizes[3] = {0.4, 0.75, 1.2}, inc[3] = {-0.02, -0.03, -0.04}, life[3] = {20, 25, 30};
            const int32_t t = s_Types[base[kind - 6] + z];
            ParticleType_Shape(t, shape[kind - 6]);
            // Shrinking is matched to life: at f = 1 a medium one goes from 0.75 to 0.03 in 24
            // updates and dies on the 25th.
            ParticleType_Size(t, float(sizes[z]), float(sizes[z]), F(inc[z]), 0);
            ParticleType_Orientation(t, 0, 360, 0, 0, false);
            ParticleType_Life(t, L(life[z]), L(life[z]));
            ParticleSystem_CreateParticlesColour(system, t, colour, 1, x, y);
            break;
        }
        case 9: {
            static constexpr float sizes[3] = {2, 4, 8};
            const int32_t t = s_Types[kCloud + z];
            ParticleType_Shape(t, 10);
            ParticleType_Size(t, sizes[z], sizes[z], 0, 0);
            ParticleType_Scale(t, 1, 0.5f);
            // Fades in to 0.3 at half its life and out again by the end.
            ParticleType_Alpha3(t, 0, 0.3f, 0);
            ParticleType_Life(t, L(100), L(100));
            ParticleSystem_CreateParticlesColour(system, t, colour, 1, x, y);
            break;
        }
        case 10: case 11: {
            // Rain and snow ignore x and y and are placed by the room's size, so without a room
            // there is nothing to make.
            if (!room) break;
            const bool rain = kind == 10;
            static constexpr int32_t rainNumber[3] = {2, 5, 9}, snowNumber[3] = {1, 3, 7};
            const int32_t t = s_Types[rain ? kRain : kSnow];
            // Life follows the height so that particles can cross the room: at f = 1 and height
            // 480, rain lives 96 steps, about 670 pixels of path at speed 7.
            const int32_t life = L(double(room->height) * (rain ? 0.2 : 0.5));
            if (rain) {
                ParticleType_Shape(t, 3);
                ParticleType_Size(t, 0.2f, 0.3f, 0, 0);
                ParticleType_Orientation(t, 0, 0, 0, 0, true);
                ParticleType_Speed(t, F(7), F(7), 0, 0);
                // Ten degrees off straight down, so rain drifts left as it falls.
                ParticleType_Direction(t, 260, 260, 0, 0);
                ParticleType_Alpha1(t, 0.4f);
            } else {
                ParticleType_Shape(t, 13);
                ParticleType_Size(t, 0.1f, 0.25f, 0, 0);
                ParticleType_Alpha1(t, 0.6f);
                ParticleType_Orientation(t, 0, 360, 0, 0, false);
                ParticleType_Speed(t, F(2.5), F(3), 0, 0);
                // The wiggle swings each flake up to 20 degrees either side of its own direction.
                ParticleType_Direction(t, 240, 300, 0, 20);
            }
            ParticleType_Life(t, life, life);
            const int32_t n = rain ? rainNumber[z] : snowNumber[z];
            for (int32_t i = 0; i < n; ++i) {
                // The strip is 1.2 room widths: for width 1000, rain starts between 0 and 1200,
                // covering the right side it drifts away from, and snow between -60 and 1140.
                float px = float(Random_Real(1) * 1.2 * room->width);
                if (!rain) px -= 60;
                // Between 30 and 10 above the top edge, so particles fall into the room.
                const float py = float(Random_Real(20) - 30);
                ParticleSystem_CreateParticlesColour(system, t, colour, 1, px, py);
            }
            break;
        }
        default: break;
    }
}
