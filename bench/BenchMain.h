// What the benchmark files share with vantle_bench's main (bench/BenchMain.cpp): every benchmark file
// compiles into that one program, which runs one file's benchmarks per process.
#pragma once

// Runs `done` once the file's benchmarks have run, before the process's static tables go (a loaded
// package that must be unloaded first).
void Bench_AtEnd(void (*done)());

// vantle_bench VM_Programs NAME [N]: the interpreter programs bench/vm/compare and bench/vm/count time
// (bench/vm/VM_Programs_bench.cpp).
int VM_Programs_Main(int argc, char** argv);
