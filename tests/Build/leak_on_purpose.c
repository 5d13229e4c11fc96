// Preloaded into the sanitizer vantle by Build.SanitizerVantleReportsALeak: it loses four blocks
// before the program's main runs, so the exit scan must find them whatever the game does. It is
// built without instrumentation; its malloc is the one the sanitizer program provides.
#include <stdlib.h>
#include <string.h>

static void __attribute__((noinline)) LoseBlocks(void) {
    for (int i = 0; i < 4; ++i) {
        char* volatile block = malloc(4096);
        memset(block, 1, 4096);
        block = NULL;
    }
}

__attribute__((constructor)) static void LeakOnPurpose(void) { LoseBlocks(); }
