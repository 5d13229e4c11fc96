// The particle built-ins: their registration order in both package formats, the shared entry points
// of the colour and color spellings, the answers for missing ids, the console lines of particle
// creation and streams, and the layer and effect names without a room.
#include <string>
#include <vector>

#include "FunctionTestUtil.h"
#include "Files/Function/Function_Colour.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Runner/Runner_GameData.h"
#include "Platform/OutputChannel.h"
#include "Platform/Random.h"

namespace Function_Particle_test {

namespace {

// Text printed since the last clear, at namespace scope because Collect is handed to the channel
// as a plain function and has no fixture to write to.
std::string g_Console;
void Collect(const char* text) { g_Console += text; }

// The full table of a new-format game, in registration order. Entry i belongs with kArgs[i], so a
// name added here needs its argument count at the same position there.
const char* const kNames[] = {
    "part_type_create", "part_type_destroy", "part_type_exists", "part_type_clear", "part_type_shape",
    "part_type_sprite", "part_type_size", "part_type_scale", "part_type_life", "part_type_step",
    "part_type_death", "part_type_speed", "part_type_direction", "part_type_orientation",
    "part_type_gravity", "part_type_color_mix", "part_type_color_rgb", "part_type_color_hsv",
    "part_type_color1", "part_type_color2", "part_type_color3", "part_type_colour_mix",
    "part_type_colour_rgb", "part_type_colour_hsv", "part_type_colour1", "part_type_colour2",
    "part_type_colour3", "part_type_alpha1", "part_type_alpha2", "part_type_alpha3", "part_type_blend",
    "part_system_create", "part_system_destroy", "part_system_exists", "part_system_clear",
    "part_system_draw_order", "part_system_depth", "part_system_position", "part_system_automatic_update",
    "part_system_automatic_draw", "part_system_update", "part_system_drawit", "part_system_create_layer",
    "part_system_get_layer", "part_system_layer", "part_particles_create", "part_particles_create_color",
    "part_particles_create_colour", "part_particles_clear", "part_particles_count", "part_emitter_create",
    "part_emitter_destroy", "part_emitter_destroy_all", "part_emitter_exists", "part_emitter_clear",
    "part_emitter_region", "part_emitter_burst", "part_emitter_stream", "effect_create_below",
    "effect_create_above", "effect_clear",
};
// The argument counts in the order of kNames: the first 0 is for part_type_create and the last 0
// for effect_clear. The color and colour spellings appear as two equal runs, 3, 7, 7, 2, 3, 4.
const int32_t kArgs[] = {0, 1, 1, 1, 2, 5, 5, 3, 3, 3, 3, 5, 5, 6, 3, 3, 7, 7, 2, 3, 4, 3, 7, 7, 2, 3, 4,
                         2, 3, 4, 2, 0, 1, 1, 1, 2, 2, 3, 2, 2, 1, 1, 2, 1, 2, 5, 6, 6, 1, 1, 1, 2, 1, 2,
                         2, 8, 4, 4, 5, 5, 0};

// The three names that a legacy game does not get, which is the difference between 61 and 58.
bool LayerOnly(const std::string& name) {
    return name == "part_system_create_layer" || name == "part_system_get_layer" || name == "part_system_layer";
}

class ParticleBuiltins : public BuiltinTest {
protected:
    // The format flag is set before registering, because it decides whether the layer names are
    // included. Resetting the particle tables makes ids start from 0, which the tests rely on, and
    // the fixed seed makes random choices repeat from run to run.
    void SetUp() override {
        BuiltinTest::SetUp();
        saved = g_GameHeader.newFormat;
        g_GameHeader.newFormat = true;
        Function_Free();
        Function_Particle_Init();
        Particle_Reset();
        Random_SetSeed(7);
        g_Console.clear();
        OutputChannel_SetCaptureSink(Collect);
    }
    // The sink goes first so that freeing the particles cannot add text. The format flag is a
    // global shared with other tests and gets its old value back.
    void TearDown() override {
        OutputChannel_SetCaptureSink(nullptr);
        Particle_FreeAll();
        g_GameHeader.newFormat = saved;
        BuiltinTest::TearDown();
    }
    static Val R(double d) { return Val::Real(d); }
    bool saved = false;
};

// Leaving the three layer names out must not disturb the order of the others, so the legacy list
// is made by filtering the full one. The table is emptied before each registration, or the second
// would be added behind the first.
TEST_F(ParticleBuiltins, SixtyOneNamesInOrderFiftyEightInLegacyGames) {
    for (bool newFormat : {true, false}) {
        g_GameHeader.newFormat = newFormat;
        Function_Free();
        Function_Particle_Init();
        std::vector<std::string> expected;
        std::vector<int32_t> args;
        // The comma puts both pushes under the one condition, which keeps names and counts in step
        // when a name is skipped.
        for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i)
            if (newFormat || !LayerOnly(kNames[i])) expected.push_back(kNames[i]), args.push_back(kArgs[i]);
        // Stops the test on a wrong count, because the loop below uses the table's size to index
        // the expected lists and would run past their end.
        ASSERT_EQ(g_BuiltinCount, newFormat ? 61 : 58);
        for (int32_t i = 0; i < g_BuiltinCount; ++i) {
            EXPECT_EQ(g_pBuiltins[i].name, expected[size_t(i)]);
            EXPECT_EQ(g_pBuiltins[i].argc, args[size_t(i)]) << expected[size_t(i)];
        }
    }
    // Two patterns of names are covered: mix, rgb and hsv follow an underscore, while 1, 2 and 3
    // follow directly. All four combinations are looked up and the one that exists is kept. For
    // "2", part_type_color_2 is not found, so x comes from part_type_color2.
    for (const char* colour : {"mix", "rgb", "hsv", "1", "2", "3"}) {
        const int32_t a = Function_Find(("part_type_color_" + std::string(colour)).c_str());
        const int32_t b = Function_Find(("part_type_colour_" + std::string(colour)).c_str());
        const int32_t c = Function_Find(("part_type_color" + std::string(colour)).c_str());
        const int32_t d = Function_Find(("part_type_colour" + std::string(colour)).c_str());
        const int32_t x = a >= 0 ? a : c, y = b >= 0 ? b : d;
        ASSERT_GE(x, 0);
        ASSERT_GE(y, 0);
        EXPECT_EQ(g_pBuiltins[x].entry, g_pBuiltins[y].entry) << colour;
    }
}

// A missing system makes exists and count answer 0 and emitter creation answer -1, none of it
// raising an error. Emitter ids start at 0 in the new system, and destroying the system takes its
// emitter 0 with it.
TEST_F(ParticleBuiltins, MissingIdsAnswerZeroOrMinusOne) {
    EXPECT_EQ(Call("part_type_exists", {R(-1)}).Real(), 0);
    EXPECT_EQ(Call("part_system_exists", {R(0)}).Real(), 0);
    const double s = Call("part_system_create").Real();
    const double t = Call("part_type_create").Real();
    EXPECT_EQ(Call("part_type_exists", {R(t)}).Real(), 1);
    EXPECT_EQ(Call("part_emitter_create", {R(s)}).Real(), 0);
    EXPECT_EQ(Call("part_emitter_exists", {R(s), R(0)}).Real(), 1);
    Call("part_system_destroy", {R(s)});
    EXPECT_EQ(Call("part_emitter_create", {R(s)}).Real(), -1);
    EXPECT_EQ(Call("part_emitter_exists", {R(s), R(0)}).Real(), 0);
    EXPECT_EQ(Call("part_particles_count", {R(s)}).Real(), 0);
    // The type is still alive here, so the line is about the system alone. The comparison is with
    // the whole console text, which also proves that the earlier calls on missing ids printed
    // nothing.
    Call("part_emitter_stream", {R(s), R(0), R(t), R(1)});
    EXPECT_EQ(g_Console, "part_emitter_stream :: particle system does not exist!\n");
}

// Particles start in the colour passed at creation and go over to the type's two colours once they
// are updated. The life is fixed at 10 steps, so after 5 updates they are at 5 / 10 = 0.5 of the
// way between the two.
TEST_F(ParticleBuiltins, ScriptsMakeParticlesThatUpdateAndTakeTheirColour) {
    const double s = Call("part_system_create").Real();
    const double t = Call("part_type_create").Real();
    Call("part_type_colour2", {R(t), R(0x0000FF), R(0xFF0000)});
    Call("part_type_life", {R(t), R(10), R(10)});
    Call("part_particles_create_color", {R(s), R(5), R(6), R(t), R(0x00FF00), R(3)});
    EXPECT_EQ(Call("part_particles_count", {R(s)}).Real(), 3);
    EXPECT_EQ(ParticleSystem_Get(int32_t(s))->particles[0].colour, 0x00FF00);
    for (int i = 0; i < 5; ++i) Call("part_system_update", {R(s)});
    EXPECT_EQ(ParticleSystem_Get(int32_t(s))->particles[0].colour, Colour_Merge(0x0000FF, 0xFF0000, 0.5f));
    Call("part_particles_clear", {R(s)});
    EXPECT_EQ(Call("part_particles_count", {R(s)}).Real(), 0);
}

// Both ways of naming a layer, by text and by number, must fail alike, and a failed creation must
// not leave a system behind. That keeps id 0 free for the system made next.
TEST_F(ParticleBuiltins, LayerNamesAnswerMinusOneWithoutALayerAndEffectsNeedNoRoom) {
    // No room: no layer of any name or id, so no system is made.
    EXPECT_EQ(Call("part_system_create_layer", {Val::Str("Effects"), R(1)}).Real(), -1);
    EXPECT_EQ(Call("part_system_create_layer", {R(3)}).Real(), -1);
    EXPECT_FALSE(ParticleSystem_Exists(0));
    const double s = Call("part_system_create").Real();
    EXPECT_EQ(Call("part_system_get_layer", {R(s)}).Real(), -1);
    EXPECT_EQ(Call("part_system_layer", {R(s), Val::Str("Effects")}).Real(), -1);
    EXPECT_EQ(Call("part_system_get_layer", {R(99)}).Real(), -1);
    // Kind 12 makes the two systems and the effect types, no particles; a clear keeps the game's own.
    const double t = Call("part_type_create").Real();
    Call("part_particles_create", {R(s), R(0), R(0), R(t), R(2)});
    // The script's system has id 0, so the two systems made for effects get ids 1 and 2.
    // Afterwards the 2 particles in system 0 must have survived effect_clear.
    Call("effect_create_above", {R(12), R(0), R(0), R(0), R(0)});
    EXPECT_TRUE(ParticleSystem_Exists(1));
    EXPECT_TRUE(ParticleSystem_Exists(2));
    Call("effect_clear");
    EXPECT_EQ(Call("part_particles_count", {R(s)}).Real(), 2);
    // Nothing is compared here; drawing an id that does not exist must simply return.
    Call("part_system_drawit", {R(99)});
}

}  // namespace

}  // namespace Function_Particle_test
