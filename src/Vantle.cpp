// The runner's life cycle: InitRunner and its steps, the built-in registration sequence, the frame
// entry, and the end of a game with the freeing of every subsystem's tables.
#include "Vantle.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/Buffer_Vertex.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_ErrorGameEnd.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Function/Function_3D.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Date.h"
#include "Files/Function/Function_Time.h"
#include "Files/Function/Function_Rollback.h"
#include "Files/Function/Function_File.h"
#include "Files/Function/Function_Game.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Function/Function_Math.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Function/Function_Particle.h"
#include "Files/Function/Function_Shader.h"
#include "Files/Function/Function_VertexFormat.h"
#include "Files/Function/Pazu_Functions.h"
#include "Files/Gif/Gif_Main.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/Graphics_Text.h"
#include "Files/Function/Function_Graphics.h"
#include "Files/Function/Function_Interaction.h"
#include "Files/IO/IO_Gesture.h"
#include "Files/Function/Function_Resource.h"
#include "Files/Graphics/Graphics_Texture.h"
#include "Files/Graphics/Graphics_Window.h"
#include "Files/Multiplayer/Rollback_Manager.h"
#include "Files/Physics/Physics_World.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/TimeLine/Sequence_Events.h"
#include "Files/TimeLine/Sequence_Main.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeLine/TimeSource_Main.h"
#include "Files/Tags/TagManager.h"
#include "Files/Graphics/Graphics_Camera.h"
#include "Files/Graphics/Graphics_TextureGroup.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics_FunctionsM.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManagerM.h"
#include "Files/Graphics_API/CommonOpenGL/ShapesM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Main.h"
#include "Files/Language/Language_Main.h"
#include "Files/Object/Object_Class.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/Option_Main.h"
#include "Files/Particle/BuiltinImages.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Main.h"
#include "Files/Motion/MotionGrid_Main.h"
#include "Files/Path/Path_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Room/Room_Switch.h"
#include "Files/Run/Run_Command.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameSave.h"
#include "Files/Run/Run_HighScore.h"
#include "Files/Run/Run_RoomCommand.h"
#include "Files/Runner/Runner_GameData.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sound/Audio_Buffer.h"
#include "Files/Sound/Audio_Main.h"
#include "Files/Sound/Function_Sound.h"
#include "Files/Function/Function_Video.h"
#include "Files/Video/Video_Main.h"
#include "Files/Support/Support_Registry.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_Builtin.h"
#include "Platform/Digest.h"
#include "Platform/GC.h"
#include "Platform/GC_GameEnd.h"
#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"
#include "Platform/OutputChannel.h"
#include "Platform/PlatformPaths.h"
#include "Platform/RValue.h"
#include "Platform/RunnerVersion.h"
#include "Platform/ScriptSemantics.h"
#include "Platform/Timing.h"
#include "Files/Sound/Audio_Voice.h"
#include "Files/Function/Function_Network.h"
#include "Files/Networking/Sockets/pzSocketM.h"
#include "Files/Debug/Debug_NetworkInterface.h"
#include "Files/Debug/Profiler.h"

bool g_FirstStart = true;

namespace {

char* s_CommandLine = nullptr;
char s_BundleDir[2048];
int32_t s_FrameDepth = 0;
int32_t s_CheckedMode = 1;  // release mode (vsl_release_mode) turns the checks off
bool s_DebuggerServer = false;
char* s_PendingSwitch = nullptr;
char* s_PendingParameters = nullptr;

void OutOfMemory(const char* text, int32_t) { Error_Report("%s", text ? text : "Out of memory"); }

void SetCommandLineText(char* text) {
    MM_Free(s_CommandLine);
    s_CommandLine = text;
}

// The built-in groups in their registration order. A group whose subsystem is not built yet has
// no registrar; its label is still logged so the order stays visible.
void RegisterMath() {
    Function_Math_Init();
    // The internal built-ins behind new, try/catch and throw.
    JS_RegisterBuiltins();
}

// The shader names come before the vertex formats'.
void RegisterShaders() {
    Function_Shader_Init();
    Function_VertexFormat_Init();
}

// The vertex-buffer names follow the buffer ones.
void RegisterBuffers() {
    Buffer_Manager_Init();
    Buffer_Vertex_Init();
}

void RegisterPlatform() {
    Function_Pazu_Init();
    Function_Win8_Init();
    Function_Layer_Init();
}

const struct {
    const char* label;
    void (*registrar)();
} kGroups[] = {
    {"HighScore..", HighScore_Load},   {"Game..", Function_Game_Init},       {"Math..", RegisterMath},
    {"Graphic..", Function_Graphics_Init}, {"Action..", nullptr}, {"File..", Function_File_Init},
    {"Resource..", Function_Resource_Init}, {"Interaction..", Function_Interaction_Init}, {"3D..", Function_3D_Init},
    {"Particle..", Function_Particle_Init},    {"Misc..", Function_Misc_Init},  {"Time..", Function_Time_Init},
    {"DS..", Function_Data_Structures_Init},                {"Sound..", Function_Sound_Init},
    {"Physics..", Function_Physics_Init},     {"Gamepad..", Gamepad_Init},    {"Buffers..", RegisterBuffers},
    {"Networking..", Network_RegisterFunctions},  {"Shaders..", RegisterShaders},    {"Pazu..", RegisterPlatform},
    {"Multiplayer..", Function_Rollback_Init},
};

template <class F>
bool HandOnExceptions(F&& body) {
    try {
        body();
        return true;
    } catch (const PZVSLException& e) {
        Exception_HandleUncaught(e.value);
    }
}

}  // namespace

void Runner_SetBundleDir(const char* directory) {
    snprintf(s_BundleDir, sizeof s_BundleDir, "%s", directory ? directory : "");
    const size_t n = std::strlen(s_BundleDir);
    if (n && n + 1 < sizeof s_BundleDir && s_BundleDir[n - 1] != '/') std::strcat(s_BundleDir, "/");
}

const char* Runner_GetBundleDir() { return s_BundleDir[0] ? s_BundleDir : Platform_GetBundleDirectory(); }
const char* Runner_GetSaveDir() { return Platform_GetSaveDirectory(); }
const char* Runner_GetCommandLine() { return s_CommandLine ? s_CommandLine : ""; }
void Runner_SetCommandLine(const char* text) { SetCommandLineText(text ? pz_strdup(text) : nullptr); }

int32_t InitRunner() {
    ConsoleChannel.Printf(
        "\n***************************************\n*     Pazu Games iPad Runner V0.1      *\n"
        "***************************************\t \n");
    if (g_FirstStart && !s_CommandLine) {
        char line[1024];
        const int n = snprintf(line, sizeof line, "-game \"%sgames/game.ios\"", Runner_GetBundleDir());
        if (n < 0 || n >= int(sizeof line) || std::strchr(Runner_GetBundleDir(), '"')) {
            ConsoleChannel.Printf("The bundle path cannot be used: it is too long or holds a double quote\n");
            return 0;
        }
        SetCommandLineText(pz_strdup(line));
    }
    ConsoleChannel.Printf("CommandLine: %s\n", Runner_GetCommandLine());
    MemoryManager::Init();
    ConsoleChannel.Printf("MemoryManager allocated: %d\n", int(MemoryManager::BytesInUse()));
    Runner_ParseCommandLine(Runner_GetCommandLine());
    if (!Runner_PreInit()) return 0;
    return Runner_Initialise();
}

int32_t Runner_PreInit() {
    MemoryManager::SetOutOfMemoryCallback(OutOfMemory);
    HandOnExceptions([] {
        BuiltinImages_Register(g_BuiltinImageTable);
        Timing_Init();
        CRC32_InitTable();
        Platform_Init();
        Error_PlatformInit();
        BuiltinVariable_Init();
        Run_InitGlobals();
        GR_Window_Init();
        Particle_Reset();
        Path_Reset();
        HighScore_Clear();
        Camera_Init();
        Platform_PumpMessages();
    });
    return 1;
}

int32_t Runner_Initialise() {
    int32_t result = 0;
    HandOnExceptions([&] {
        DebugChannel.Printf("Create Error Form\n");
        ErrorForm_Create();
        if (!g_pJobManager) {
            g_pJobManager = new JobManager;
            g_pJobManager->Init();
            g_pJobManager->StartThreads();
        }
        g_TextureLoadManager.CreateMutex();
        g_TextureLoadManager.Init();
        MemoryManager::EnablePoolsForGame();
        DebugChannel.Printf(
            "\n***************************************\n*     Pazu Games Runner v%d.%d(%d)[%s]    *\n"
            "***************************************\t \n",
            kRunnerVersionMajor, kRunnerVersionMinor, kRunnerVersionBuild, kRunnerRevision);
        // The error path shows errors on the console until the variable tables of this game exist.
        Error_SetVariableTablesReady(false);
        if (RunnerLoadGame() != 0) return;
        DebugChannel.Printf("Get Resolution\n");
        if (!GameData_ReadHeaderPass(g_GamePackage.base, g_GamePackage.size)) {
            ConsoleChannel.Printf("The game package %s is corrupt: %s\n", g_GamePackage.fileName,
                                  Code_LastLoadError());
            return;
        }
        DebugChannel.Printf("Create Window\n");
        GR_Window_Create(int32_t(std::min<uint32_t>(g_GameHeader.windowWidth, INT32_MAX)),
                         int32_t(std::min<uint32_t>(g_GameHeader.windowHeight, INT32_MAX)));
        DebugChannel.Printf("Init Graphics\n");
        DebugChannel.Printf("GR_D3D_Init()\n");
        // The header's sizes are unsigned: one past the int range must not turn negative.
        if (!GR_D3D_Init(nullptr, int32_t(std::min<uint32_t>(g_GameHeader.windowWidth, INT32_MAX)),
                         int32_t(std::min<uint32_t>(g_GameHeader.windowHeight, INT32_MAX)), g_GameHeader.windowFlags))
            return;
        DebugChannel.Printf("Background_InitTextures()\n");
        Background_InitTextures();
        DebugChannel.Printf("Sprite_InitTextures()\n");
        Sprite_InitTextures();
        GR_D3D_TexturesLoaded();
        DebugChannel.Printf("IO Init\n");
        IO_Init();
        DebugChannel.Printf("Process Messages\n");
        Platform_PumpMessages();
        DebugChannel.Printf("Splash!\n");
        DebugChannel.Printf("Start Frame\n");
        DebugChannel.Printf("Part Create Textures\n");
        ParticleShapes_CreateTextures();
        DebugChannel.Printf("Debug Init Remote Interface\n");
        DebugChannel.Printf("VM Init\n");
        VM_Init();
        // Only on request (`vantle --debugger`), and only on the loopback address: a debugger runs code.
        if (Debug_ServerRequested() && !g_GameHeader.debugDisabled && (g_IniSettings.newDebugger || g_GameHeader.newFormat) &&
            !s_DebuggerServer) {
            s_DebuggerServer = DebugServer_Start(g_GameHeader.debuggerPort);
        }
        DebugChannel.Printf("Create Load Form\n");
        DebugChannel.Printf("Do The Work\n");
        result = Runner_LoadGame() ? 1 : 0;
    });
    return result;
}

void InitVSLFunctions() {
    Physics_SetAssertHandler();
    for (const auto& group : kGroups) {
        DebugChannel.Printf("%s\n", group.label);
        if (group.registrar) group.registrar();
    }
    DebugChannel.Printf("Fini\n");
}

int32_t Runner_RegistrarCount() { return int32_t(sizeof kGroups / sizeof kGroups[0]); }
const char* Runner_RegistrarLabel(int32_t i) { return i >= 0 && i < Runner_RegistrarCount() ? kGroups[i].label : nullptr; }

bool Runner_LoadGame() {
    srand(static_cast<unsigned>(time(nullptr)));
    CRC32_InitTable();
    if (!LoadGameData()) {
        ConsoleChannel.Printf("Failed to load the game\n");
        if (Code_LastLoadError()[0]) ConsoleChannel.Printf("%s\n", Code_LastLoadError());
        return false;
    }
    Error_SetVariableTablesReady(true);
    // The package's options are in: the native extension classes it names are made now.
    SetupExtensions();
    ReleaseChannel.Printf("Variable_Global_Init()\n");
    Variable_Global_Init();
    ReleaseChannel.Printf("PrepareGame()\n");
    if (!PrepareGame()) return false;
    ReleaseChannel.Printf("Run_Start\n");
    Run_Start();
    Audio_PostSystemStatus();
    return true;
}

int32_t Runner_DoFrame() {
    if (s_FrameDepth != 0) return 60;
    s_FrameDepth = 1;
    struct Leave {
        ~Leave() { --s_FrameDepth; }
    } leave;
    return Run_Frame();
}

void Runner_Finish() {
    Run_EndGame();
    g_Profiler.Finish();
    g_Profiler.Shutdown();
    Gesture_Reset();
    IO_End();
    Runner_FreeAll();
    Runner_SwitchGame();
    Run_FreeGlobals();
    // The host ends the process or loads the next game, whose load starts the collector again.
    GC_StopThread();
}

void Runner_FreeAll() {
    HandOnExceptions([] {
        // A rollback game ends with its game: no hook, session or lock outlives it.
        Rollback_EndGame();
        // Rooms go first: the clean-up events of instances still in a room may use buffers, files
        // and data structures, and the instances leave their object types' lists before the types go.
        Room_FreeAll();
        // The rooms' sequence elements queued their instances' clean-up events as they went: they
        // run now, as a room's do when it is left, unless a script error is what ended the game.
        if (!Error_GetFlag()) SequenceEvents_RunDeferred();
        // Structs still alive are disposed now, while the globals, buffers, files, containers and
        // object types their dispose functions may use are all still there. An error one raises is
        // the run-time's own step, not the last event that ran.
        Error_EnterGameEnd();
        GC_DisposeAlive();
        // Cameras hold collector objects (their script holders): they go while the collector is up.
        Camera_GameLoad();
        HighScore_Save();
        Game_DropQueuedLoad();
        // Unfinished GIFs write into buffers: their encoders go first.
        Gif_FreeAll();
        // Every socket and server of the game closes, so a restarted game can bind its ports again.
        Network_FreeAll();
        // The decoding thread is joined before the buffers and surfaces it fed go.
        Video_GameEnd();
        Video_DrawStateReset();
        // Buffer sounds play from their buffers' bytes: they go first.
        Audio_FreeBufferSounds();
        Buffer_FreeAll();
        File_CloseAll();
        DsAll_DestroyAll();
        ObjectLists_Free();
        Object_FreeAll();
        Particle_FreeAll();
        Platform_Shutdown();
        Option_Free();
        Language_Free();
        // Extension records hold texts of the package; the next start reads them again.
        Extension_Free();
        // Sounds point into the package: they go before it.
        Audio_Quit();
        // Paths go with the package, after the rooms: instances freed with a room may still follow one.
        Path_FreeAll();
        MotionGrid_FreeAll();
        GR_D3D_Finish();
        VertexBuffer_FreeAll();
        GR_Window_Free();
        // Package pages take their image data from the package: they go before it.
        g_TextureLoadManager.Clear();
        Sprite_Free();
        // Sequences and curves leave the global object set while it is still there.
        Sequences_FreeAll();
        // Time sources outlive the game, but not the methods and argument arrays of its heap.
        TimeSource_ReleaseScriptValues();
        TimeLine_Free();
        Background_Free();
        Font_Free();
        // The default font's page goes with the page table below.
        GR_Text_Free();
        GR_Texture_FreeAll();
        TextureGroups_Free();
        Textures_FreePackageData();
        // Tags from the package are the package's texts.
        g_TagManager.Free();
        // Shader records point into the package; their programs go with the device objects.
        Shaders_Free();
        GR_D3D_ReleaseDeviceObjects();
        VertexFormat_FreeAll();
        GR_Prim_Reset();
        if (s_DebuggerServer) {
            DebugServer_Stop();
            s_DebuggerServer = false;
        }
        // The dispose functions of structs still alive run script: the scripts, their code, the
        // variable names, the built-ins and the package the code sits in are all still there.
        VM_ForgetException();
        // The handler is held by the global set released here: forgotten first, so nothing points at
        // it once the collection frees it (an exception a dispose throws is left behind, not handled).
        JS_ForgetUnhandledExceptionHandler();
        GC_ReleaseGlobals();
        GC_CollectAllAndDispose();
        Script_Free();
        Code_Free();
        Code_UnloadPackage();
        Variable_Free();
        Function_Free();
        // The shared struct prototypes hold their members under this game's variable ids, which the
        // next game numbers afresh.
        JS_Forget();
        // What the script table kept (static structs) is freed now; no dispose can run any more. A
        // dispose that threw left its exception behind.
        VM_ForgetException();
        GC_CollectAllAndDispose();
        GC_Reset();
        GameData_Free();
    });
    // The game's end is over (even one a raised error cut short): a later error outside any event is
    // not one of its dispose functions'.
    Error_LeaveGameEnd();
}

bool Runner_RequestGameSwitch(const char* package, const char* parameters) {
    if (!package || !Run_IsSafeSwitchText(package) || !Run_IsSafeSwitchText(parameters)) {
        ConsoleChannel.Printf("Game switch refused: the target and its parameters may not hold a double quote\n");
        return false;
    }
    // Both copies are had before the old ones go: a refused copy raises, and must leave the pending
    // switch as it was.
    char* target = pz_strdup(package);
    char* texts = nullptr;
    try {
        texts = parameters ? pz_strdup(parameters) : nullptr;
    } catch (...) {
        MM_Free(target);
        throw;
    }
    MM_Free(s_PendingSwitch);
    MM_Free(s_PendingParameters);
    s_PendingSwitch = target;
    s_PendingParameters = texts;
    return true;
}

bool Runner_GameSwitchPending() { return s_PendingSwitch != nullptr; }

void Runner_SwitchGame() {
    if (s_PendingSwitch) {
        char* line = static_cast<char*>(MM_Alloc(4096));
        if (s_PendingParameters) {
            snprintf(line, 4096, "-game \"%s\" -exit \"%s\"", s_PendingSwitch, s_PendingParameters);
            printf("%s\n", line);
        } else {
            snprintf(line, 4096, "-game \"%s\"", s_PendingSwitch);
        }
        SetCommandLineText(line);
        Platform_SetPendingGamePath(s_PendingSwitch);
        Platform_ClearPathCache();
        MM_Free(s_PendingSwitch);
        MM_Free(s_PendingParameters);
        s_PendingSwitch = s_PendingParameters = nullptr;
    } else if (g_CommandLine.exitFile) {
        Error_ClearShownLatch();
        if (!Run_IsSafeSwitchText(g_CommandLine.exitFile)) {
            ConsoleChannel.Printf("Exit package refused: its path holds a double quote\n");
        } else {
            char* line = static_cast<char*>(MM_Alloc(4096));
            snprintf(line, 4096, "-game \"%s\"", g_CommandLine.exitFile);
            SetCommandLineText(line);
        }
        MM_Free(g_CommandLine.exitFile);
        g_CommandLine.exitFile = nullptr;
        Platform_ClearPathCache();
    }
}

void Runner_AudioSuspend(bool suspend) {
    Audio_PauseAll();
    Audio_PauseMusicPlayer();
    if (suspend) Audio_Suspend();
}

void Runner_AudioResume() {
    Audio_Resume();
    Audio_ResumeAll();
    Audio_ResumeMusicPlayer();
}

void SetReleaseMode(int32_t checked) {
    s_CheckedMode = checked;
    DsGrid_SelectCheckedFunctions(checked);
    VertexBuilder_SelectCheckedFunctions(checked != 0);
}

void Platform_PumpMessages() {}
