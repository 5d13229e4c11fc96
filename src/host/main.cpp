// The headless host's program entry: runs a game bundle without a window.
#include <cstdio>

int main(int argc, char** argv) {
    fprintf(stderr, "vantle: the runner cannot run a game yet; this build holds the core run-time only.\n");
    return 2;
}
