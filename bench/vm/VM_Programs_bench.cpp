// Small VSL programs (assembled with the test kit) timed through the interpreter, for the
// side-by-side comparison in bench/vm/compare. Usage: vantle_bench VM_Programs NAME [N]; prints the
// process CPU milliseconds of one run (what Lua's os.clock measures on the other side), after
// checking the program's result (exit 1 when it is wrong).
#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Debug/Profiler.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Math.h"
#include "Files/Script/Script_Class.h"
#include "Files/Script/Script_Main.h"
#include "Platform/GC.h"
#include "Platform/MemoryManager.h"
#include "Platform/RValue.h"
#include "Platform/ScriptArray.h"
#include "Platform/ScriptObject.h"
#include "Platform/ScriptSemantics.h"
#include "kit/Assembler.h"
#include "kit/PackageWriter.h"
#include "../BenchGame.h"
#include "../BenchMain.h"
#include "Files/Object/Object_Event.h"

namespace VM_Programs_bench {

namespace {

// ---- the programs, as a compiler would lay them out: locals, typed immediates, script calls ----

// fib(n): recursive, script id 100001 (entry 1).
const char* kFibMain = "pushi {N}\nconv.i.v\ncall.i 100001, 1\nret.v";
const char* kFib =
    "push.v arg.#0\n"
    "pushi 2\n"
    "cmp.i.v lt\n"
    "bf recurse\n"
    "push.v arg.#0\n"
    "ret.v\n"
    "recurse:\n"
    "push.v arg.#0\n"
    "pushi 1\n"
    "sub.i.v\n"
    "call.i 100001, 1\n"
    "push.v arg.#0\n"
    "pushi 2\n"
    "sub.i.v\n"
    "call.i 100001, 1\n"
    "add.v.v\n"
    "ret.v";

// sum of i*i mod 7 for i below 10,000,000, from where local.sum and local.i were set.
#define LOOP_SUM_OF_SQUARES \
    "b test\n" \
    "body:\n" \
    "pushloc.v local.sum\n" \
    "pushloc.v local.i\n" \
    "pushloc.v local.i\n" \
    "mul.v.v\n" \
    "pushi 7\n" \
    "mod.i.v\n" \
    "add.v.v\n" \
    "pop.v.v local.sum\n" \
    "pushloc.v local.i\n" \
    "pushi 1\n" \
    "add.i.v\n" \
    "pop.v.v local.i\n" \
    "test:\n" \
    "pushloc.v local.i\n" \
    "push.i {N}\n" \
    "cmp.i.v lt\n" \
    "bt body\n" \
    "pushloc.v local.sum\n" \
    "ret.v"

const char* kLoop =
    "pushi 0\npop.v.i local.sum\n"
    "pushi 0\npop.v.i local.i\n"
    LOOP_SUM_OF_SQUARES;

// kLoop in a script called directly, its locals first set by plain stores of values (as for
// var sum = 0.0; var i = start).
const char* kLoopCallMain = "pushi 0\nconv.i.v\ncall.i 100001, 1\nret.v";
const char* kLoopCall =
    "pushi 0\nconv.i.v\npop.v.v local.sum\n"
    "push.v arg.#0\npop.v.v local.i\n"
    LOOP_SUM_OF_SQUARES;
#undef LOOP_SUM_OF_SQUARES

// s += "x" 100,000 times.
const char* kConcat =
    "push.s \"\"\nconv.s.v\npop.v.v local.s\n"
    "pushi 0\npop.v.i local.i\n"
    "b test\n"
    "body:\n"
    "pushloc.v local.s\n"
    "push.s \"x\"\n"
    "add.s.v\n"
    "pop.v.v local.s\n"
    "pushloc.v local.i\n"
    "pushi 1\n"
    "add.i.v\n"
    "pop.v.v local.i\n"
    "test:\n"
    "pushloc.v local.i\n"
    "push.i {N}\n"
    "cmp.i.v lt\n"
    "bt body\n"
    "pushloc.v local.s\n"
    "ret.v";

// a[i] = i for i below 1,000,000 (the array grows an element at a time, as the Lua table does),
// then the sum of the elements.
const char* kArray =
    "pushi 0\npop.v.i local.i\n"
    "b fillTest\n"
    "fill:\n"
    "pushloc.v local.i\n"              // the value
    "pushloc.v local.i\nconv.v.i\n"    // the index
    "pop.v.v local.a[]\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillTest:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fill\n"
    "pushi 0\npop.v.i local.sum\n"
    "pushi 0\npop.v.i local.i\n"
    "b sumTest\n"
    "sum:\n"
    "pushloc.v local.sum\n"
    "pushloc.v local.i\nconv.v.i\n"
    "push.v local.a[]\n"
    "add.v.v\n"
    "pop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumTest:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sum\n"
    "pushloc.v local.sum\n"
    "ret.v";

// new Counter() makes a struct whose constructor sets value = 0 and bump = a method of the struct
// (bump = function(n) { value += n; }); then c.bump(i) for i below 1,000,000 and c.value. The call
// reads the method value from the struct and calls it with the struct below it as self.
const char* kStructMain =
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.c\n"
    "pushi 0\npop.v.i local.i\n"
    "b test\n"
    "body:\n"
    "pushloc.v local.i\n"                         // the argument
    "pushloc.v local.c\n"                         // self
    "pushloc.v local.c\npush.v stacktop.bump\n"   // the method value c.bump
    "call.v 1\n"
    "popz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\n"
    "pushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\n"
    "push.v stacktop.value\n"
    "ret.v";
// The constructor: value = 0; bump = method(self, the bump function).
const char* kStructCounter =
    "pushi 0\nconv.i.v\npop.v.v self.value\n"
    "push.i 100002\nconv.i.v\ncall.i {@@This@@}, 0\ncall.i method, 2\npop.v.v self.bump\n"
    "exit.i";
const char* kStructBump =
    "push.v self.value\n"
    "push.v arg.#0\n"
    "add.v.v\n"
    "pop.v.v self.value\n"
    "exit.i";


// ---- the shapes games are made of, one step away from the five above ----

// fib(n) as `var r = fib(n - 1) + fib(n - 2); return r;`: a script call with a local.
const char* kFibLocal =
    "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
    "recurse:\n"
    "push.v arg.#0\npushi 1\nsub.i.v\ncall.i 100001, 1\n"
    "push.v arg.#0\npushi 2\nsub.i.v\ncall.i 100001, 1\n"
    "add.v.v\npop.v.v local.r\npushloc.v local.r\nret.v";

// fib with a local stored before the calls that read it: var m = n - 1; return fib(m) + fib(m - 1);
const char* kFibStore =
    "push.v arg.#0\npushi 2\ncmp.i.v lt\nbf recurse\npush.v arg.#0\nret.v\n"
    "recurse:\n"
    "push.v arg.#0\npushi 1\nsub.i.v\npop.v.v local.m\n"
    "pushloc.v local.m\ncall.i 100001, 1\n"
    "pushloc.v local.m\npushi 1\nsub.i.v\ncall.i 100001, 1\n"
    "add.v.v\nret.v";

// for i below N: if (i % 3 == 0) sum += i; else sum -= 1;
const char* kLoopIf =
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "pushloc.v local.i\npushi 3\nmod.i.v\npushi 0\ncmp.i.v eq\nbf other\n"
    "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\nb next\n"
    "other:\npushloc.v local.sum\npushi 1\nsub.i.v\npop.v.v local.sum\n"
    "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.sum\nret.v";

// n = N; while (i < n) { sum += i * 2; i += 1; }: the bound a variable.
const char* kWhileVar =
    "push.i {N}\nconv.i.v\npop.v.v local.n\n"
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "pushloc.v local.sum\npushloc.v local.i\npushi 2\nmul.i.v\nadd.v.v\npop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npushloc.v local.n\ncmp.v.v lt\nbt body\n"
    "pushloc.v local.sum\nret.v";

// for i below N: switch (i % 4) { case 0: sum += 1; break; case 1: sum += 2; break; case 2: sum += 3;
// break; default: sum += 4; }
const char* kSwitchLoop =
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "pushloc.v local.i\npushi 4\nmod.i.v\n"
    "dup.v 0\npushi 0\ncmp.i.v eq\nbt c0\n"
    "dup.v 0\npushi 1\ncmp.i.v eq\nbt c1\n"
    "dup.v 0\npushi 2\ncmp.i.v eq\nbt c2\n"
    "b cdefault\n"
    "c0:\npushloc.v local.sum\npushi 1\nadd.i.v\npop.v.v local.sum\nb done\n"
    "c1:\npushloc.v local.sum\npushi 2\nadd.i.v\npop.v.v local.sum\nb done\n"
    "c2:\npushloc.v local.sum\npushi 3\nadd.i.v\npop.v.v local.sum\nb done\n"
    "cdefault:\npushloc.v local.sum\npushi 4\nadd.i.v\npop.v.v local.sum\n"
    "done:\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.sum\nret.v";

// for i below N: try { sum += i; } catch (e) { sum = -1; }: a try block that never throws.
const char* kTryLoop =
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "push.d -1\nconv.d.v\npush.d @catch\nconv.d.v\ncall.i {@@try_hook@@}, 2\npopz.v\n"
    "pushloc.v local.sum\npushloc.v local.i\nadd.v.v\npop.v.v local.sum\n"
    "call.i {@@try_unhook@@}, 0\npopz.v\nb next\n"
    "catch:\npop.v.v local.e\npopz.v\npopz.v\npushi -1\npop.v.i local.sum\ncall.i {@@finish_catch@@}, 0\npopz.v\n"
    "next:\npushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.sum\nret.v";

// The Counter of struct_method, its bump method value kept in a global (f = c.bump) and called through
// it with c as self: global.f(i) for i below N, then c.value.
const char* kMethodGlobal =
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.c\n"
    "pushloc.v local.c\npush.v stacktop.bump\npop.v.v global.f\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "pushloc.v local.i\npushloc.v local.c\npushglb.v global.f\ncall.v 1\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\npush.v stacktop.value\nret.v";

// The same through a local (var f = c.bump).
const char* kMethodLocal =
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.c\n"
    "pushloc.v local.c\npush.v stacktop.bump\npop.v.v local.f\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "pushloc.v local.i\npushloc.v local.c\npushloc.v local.f\ncall.v 1\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\npush.v stacktop.value\nret.v";

// A method value made in the loop each time (var f = method(c, bump); f(i)): closures made and dropped.
const char* kClosureLoop =
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.c\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "push.i 100002\nconv.i.v\npushloc.v local.c\ncall.i method, 2\npop.v.v local.f\n"
    "pushloc.v local.i\npushloc.v local.c\npushloc.v local.f\ncall.v 1\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\npush.v stacktop.value\nret.v";

// s = string_join("", s, "x") N times.
const char* kStringJoin =
    "push.s \"\"\nconv.s.v\npop.v.v local.s\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\n"
    "push.s \"x\"\nconv.s.v\npushloc.v local.s\npush.s \"\"\nconv.s.v\ncall.i string_join, 3\npop.v.v local.s\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.s\nret.v";

// A ds_list filled with 0..N-1 (ds_list_add), then the sum of ds_list_find_value over it.
const char* kDsList =
    "call.i ds_list_create, 0\npop.v.v local.l\n"
    "pushi 0\npop.v.i local.i\nb fillTest\n"
    "fill:\npushloc.v local.i\npushloc.v local.l\ncall.i ds_list_add, 2\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fill\n"
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumTest\n"
    "sum:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.l\ncall.i ds_list_find_value, 2\nadd.v.v\npop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sum\n"
    "pushloc.v local.l\ncall.i ds_list_destroy, 1\npopz.v\n"
    "pushloc.v local.sum\nret.v";

// An array of N structs (each made by the constructor Point: value = 0), then a[i].value += i over
// it, then the sum of the members: element reads, member reads and member stores in one loop.
const char* kPoint = "pushi 0\nconv.i.v\npop.v.v self.value\nexit.i";
const char* kArrayStructs =
    "pushi 0\npop.v.i local.i\nb fillTest\n"
    "fill:\npush.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npushloc.v local.i\nconv.v.i\npop.v.v local.a[]\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fill\n"
    "pushi 0\npop.v.i local.i\nb bumpTest\n"
    "bump:\npushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\npushloc.v local.i\nadd.v.v\n"
    "pushloc.v local.i\nconv.v.i\npush.v local.a[]\npop.v.v stacktop.value\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "bumpTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt bump\n"
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumTest\n"
    "sum:\npushloc.v local.sum\npushloc.v local.i\nconv.v.i\npush.v local.a[]\npush.v stacktop.value\nadd.v.v\npop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sum\n"
    "pushloc.v local.sum\nret.v";

// The Counter's bump kept in a member of another struct (h.f = c.bump) and called through it:
// h.f(i) with c as self, for i below N.
const char* kMethodMember =
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.c\n"
    "push.i 100001\nconv.i.v\ncall.i {@@NewVSLObject@@}, 1\npop.v.v local.h\n"
    "pushloc.v local.c\npush.v stacktop.bump\npushloc.v local.h\npop.v.v stacktop.f\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\npushloc.v local.i\npushloc.v local.c\npushloc.v local.h\npush.v stacktop.f\ncall.v 1\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.c\npush.v stacktop.value\nret.v";

// s = s + string(i) + "," for i below N: string building with + (a number's text in it).
const char* kStringPlus =
    "push.s \"\"\nconv.s.v\npop.v.v local.s\n"
    "pushi 0\npop.v.i local.i\nb test\n"
    "body:\npushloc.v local.s\npushloc.v local.i\ncall.i string, 1\nadd.v.v\npush.s \",\"\nadd.s.v\npop.v.v local.s\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "test:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt body\n"
    "pushloc.v local.s\nret.v";

// A ds_map filled with i -> i for i below N (ds_map_set), then the sum of ds_map_find_value over it. A
// map keeps the bucket count it was made with (256 by default), so N stays at a size games give one.
const char* kDsMap =
    "call.i ds_map_create, 0\npop.v.v local.m\n"
    "pushi 0\npop.v.i local.i\nb fillTest\n"
    "fill:\npushloc.v local.i\npushloc.v local.i\npushloc.v local.m\ncall.i ds_map_set, 3\npopz.v\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fill\n"
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumTest\n"
    "sum:\npushloc.v local.sum\npushloc.v local.i\npushloc.v local.m\ncall.i ds_map_find_value, 2\nadd.v.v\npop.v.v local.sum\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sum\n"
    "pushloc.v local.m\ncall.i ds_map_destroy, 1\npopz.v\n"
    "pushloc.v local.sum\nret.v";

// grid[i][j] = i + j for i, j below N (each row grown an element at a time through the element's
// reference, as a compiler writes a[i][j] = v), then the sum of grid[i][j] over both: nested loops
// over a 2-D array.
const char* kArray2D =
    "call.i {@@NewVSLArray@@}, 0\npop.v.v local.g\n"
    "pushi 0\npop.v.i local.i\nb fillRowTest\n"
    "fillRow:\npushi 0\npop.v.i local.j\nb fillColTest\n"
    "fillCol:\npushloc.v local.i\npushloc.v local.j\nadd.v.v\n"
    "pushloc.v local.i\nconv.v.i\npush.v local.g[]@0xB0000000\npushloc.v local.j\nconv.v.i\nbreak.e -3\n"
    "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
    "fillColTest:\npushloc.v local.j\npush.i {N}\ncmp.i.v lt\nbt fillCol\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "fillRowTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt fillRow\n"
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.i\nb sumRowTest\n"
    "sumRow:\npushi 0\npop.v.i local.j\nb sumColTest\n"
    "sumCol:\npushloc.v local.sum\npushloc.v local.i\nconv.v.i\npush.v local.g[]\npushloc.v local.j\nconv.v.i\nbreak.e -2\n"
    "add.v.v\npop.v.v local.sum\n"
    "pushloc.v local.j\npushi 1\nadd.i.v\npop.v.v local.j\n"
    "sumColTest:\npushloc.v local.j\npush.i {N}\ncmp.i.v lt\nbt sumCol\n"
    "pushloc.v local.i\npushi 1\nadd.i.v\npop.v.v local.i\n"
    "sumRowTest:\npushloc.v local.i\npush.i {N}\ncmp.i.v lt\nbt sumRow\n"
    "pushloc.v local.sum\nret.v";

// The room holds kWithInstances instances of o_thing, whose creation sets hp = 0. N turns of
// with (o_thing) { hp += 1; sum += hp; }: instance variables read and written in every instance of
// the room, the turn's local read from inside the block. Returns sum.
constexpr int kWithInstances = 1000;
const char* kThingCreate = "pushi 0\nconv.i.v\npop.v.v self.hp\nexit.i";
const char* kWithInstancesMain =
    "pushi 0\npop.v.i local.sum\npushi 0\npop.v.i local.k\nb test\n"
    "turn:\npush.i 0\npushenv end\n"
    "body:\npush.v self.hp\npushi 1\nadd.i.v\npop.v.v self.hp\n"
    "pushloc.v local.sum\npush.v self.hp\nadd.v.v\npop.v.v local.sum\n"
    "end:\npopenv body\n"
    "pushloc.v local.k\npushi 1\nadd.i.v\npop.v.v local.k\n"
    "test:\npushloc.v local.k\npush.i {N}\ncmp.i.v lt\nbt turn\n"
    "pushloc.v local.sum\nret.v";

// ---- loading and running ----

// One script of a program; the scripts of a program are numbered from 100000 in this order.
struct Entry {
    const char* name;
    const char* source;
    uint16_t args, locals;
    uint16_t flags = 0;  // code flags; a compiler marks code without locals with CODE_FLAG_NO_LOCALS
    bool constructor = false;
};

struct Program {
    const char* name;
    int64_t size;  // the N of the program's sources
    std::vector<Entry> entries;
    bool (*check)(const RValue& r, int64_t n, std::string* why);
    // Run inside a started game whose room holds kWithInstances instances of o_thing, the last entry
    // that object's creation code (the others scripts, as without a room).
    bool inRoom = false;
};

bool RealIs(const RValue& r, double expected, std::string* why) {
    if (r.Kind() == KIND_REAL && r.val == expected) return true;
    const char* t = RValue_GetText(&r);
    *why = "expected " + std::to_string(expected) + ", got kind " + std::to_string(r.Kind()) + " " + (t ? t : "?");
    return false;
}

double Fib(int64_t n) { return n < 2 ? double(n) : Fib(n - 1) + Fib(n - 2); }

double LoopIfExpected(int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += i % 3 == 0 ? double(i) : -1.0;
    return sum;
}

double SwitchExpected(int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += double(i % 4 + 1);
    return sum;
}

bool TextOfXs(const RValue& r, int64_t n, std::string* why) {
    const char* t = r.Kind() == KIND_STRING ? RValue_GetText(&r) : nullptr;
    size_t length = t ? std::strlen(t) : 0;
    if (t && length == size_t(n) && std::strspn(t, "x") == length) return true;
    *why = "expected " + std::to_string(n) + " 'x', got kind " + std::to_string(r.Kind()) + " of length " + std::to_string(length);
    return false;
}

bool Triangle(const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n - 1) / 2, why); }

// "0,1,2,...,{N-1},".
bool NumbersWithCommas(const RValue& r, int64_t n, std::string* why) {
    std::string expected;
    for (int64_t i = 0; i < n; ++i) expected += std::to_string(i) + ",";
    const char* t = r.Kind() == KIND_STRING ? RValue_GetText(&r) : nullptr;
    if (t && expected == t) return true;
    *why = "expected the numbers below " + std::to_string(n) + " with commas, got kind " + std::to_string(r.Kind()) +
           " of length " + std::to_string(t ? std::strlen(t) : 0);
    return false;
}

double LoopExpected(int64_t n) {
    double sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += double((i * i) % 7);
    return sum;
}

const Program kPrograms[] = {
    {"fib", 30, {{"main", kFibMain, 0, 0}, {"fib", kFib, 1, 0, CODE_FLAG_NO_LOCALS}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, Fib(n), why); }},
    {"loop", 10000000, {{"main", kLoop, 0, 2}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, LoopExpected(n), why); }},
    {"loop_call", 10000000, {{"main", kLoopCallMain, 0, 0}, {"count", kLoopCall, 1, 2}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, LoopExpected(n), why); }},
    {"concat", 100000, {{"main", kConcat, 0, 2}},
     TextOfXs},
    {"array", 1000000, {{"main", kArray, 0, 3}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n - 1) / 2, why); }},
    {"struct_method", 1000000,
     {{"main", kStructMain, 0, 2}, {"Counter", kStructCounter, 0, 0, CODE_FLAG_NO_LOCALS, true},
      {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     Triangle},
    {"fib_local", 30, {{"main", kFibMain, 0, 0}, {"fib", kFibLocal, 1, 1}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, Fib(n), why); }},
    {"fib_store", 30, {{"main", kFibMain, 0, 0}, {"fib", kFibStore, 1, 1}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, Fib(n), why); }},
    {"loop_if", 10000000, {{"main", kLoopIf, 0, 2}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, LoopIfExpected(n), why); }},
    {"while_var", 10000000, {{"main", kWhileVar, 0, 3}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n - 1), why); }},
    {"switch_loop", 10000000, {{"main", kSwitchLoop, 0, 2}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, SwitchExpected(n), why); }},
    {"try_loop", 1000000, {{"main", kTryLoop, 0, 3}}, Triangle},
    {"method_global", 1000000,
     {{"main", kMethodGlobal, 0, 2}, {"Counter", kStructCounter, 0, 0, CODE_FLAG_NO_LOCALS, true},
      {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     Triangle},
    {"method_local", 1000000,
     {{"main", kMethodLocal, 0, 3}, {"Counter", kStructCounter, 0, 0, CODE_FLAG_NO_LOCALS, true},
      {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     Triangle},
    {"closure_loop", 1000000,
     {{"main", kClosureLoop, 0, 3}, {"Counter", kStructCounter, 0, 0, CODE_FLAG_NO_LOCALS, true},
      {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     Triangle},
    {"string_join", 100000, {{"main", kStringJoin, 0, 2}}, TextOfXs},
    {"ds_list", 1000000, {{"main", kDsList, 0, 3}}, Triangle},
    {"array_structs", 100000, {{"main", kArrayStructs, 0, 3}, {"Point", kPoint, 0, 0, CODE_FLAG_NO_LOCALS, true}},
     Triangle},
    {"method_member", 1000000,
     {{"main", kMethodMember, 0, 3}, {"Counter", kStructCounter, 0, 0, CODE_FLAG_NO_LOCALS, true},
      {"bump", kStructBump, 1, 0, CODE_FLAG_NO_LOCALS}},
     Triangle},
    {"string_plus", 20000, {{"main", kStringPlus, 0, 2}}, NumbersWithCommas},
    {"ds_map", 20000, {{"main", kDsMap, 0, 3}}, Triangle},
    {"array_2d", 500, {{"main", kArray2D, 0, 4}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(n) * double(n) * double(n - 1), why); }},
    {"with_instances", 1000, {{"main", kWithInstancesMain, 0, 2}, {"o_thing_create", kThingCreate, 0, 0, CODE_FLAG_NO_LOCALS}},
     [](const RValue& r, int64_t n, std::string* why) { return RealIs(r, double(kWithInstances) * double(n) * double(n + 1) / 2, why); },
     true},
};

// The source with every {N} replaced by n ({N-1} by n - 1) and every {@@name@@} by the index of
// that built-in (names the assembler does not take as identifiers).
// GCC's bounds analysis of the inlined replace calls below sees a length it cannot bound (each is at
// most the text's own) and warns of an overflow or overlap no input can reach.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
std::string WithSize(std::string source, int64_t n) {
    for (size_t at; (at = source.find("{@@")) != std::string::npos;) {
        size_t end = source.find("@@}", at + 3);
        std::string name = source.substr(at + 1, end + 2 - (at + 1));
        source.replace(at, end + 3 - at, std::to_string(Function_Find(name.c_str())));
    }
    for (size_t at; (at = source.find("{N}")) != std::string::npos;) source.replace(at, 3, std::to_string(n));
    for (size_t at; (at = source.find("{N-1}")) != std::string::npos;) source.replace(at, 5, std::to_string(n - 1));
    // @label: the label's offset in the code (a try hook's catch), found by assembling once with zeros.
    // (An @ right after a variable's brackets is its access kind, which the assembler reads.)
    auto nextLabel = [](const std::string& text, size_t from) {
        size_t at = from;
        while ((at = text.find('@', at)) != std::string::npos && at > 0 && text[at - 1] == ']') ++at;
        return at;
    };
    if (nextLabel(source, 0) != std::string::npos) {
        std::string probe = source;
        for (size_t at; (at = nextLabel(probe, 0)) != std::string::npos;)
            probe.replace(at, std::min(probe.find_first_of(" \n", at), probe.size()) - at, "0");
        kit::Code code = kit::Assemble(probe);
        for (size_t at; (at = nextLabel(source, 0)) != std::string::npos;) {
            const size_t end = std::min(source.find_first_of(" \n", at), source.size());
            source.replace(at, end - at, std::to_string(code.Label(source.substr(at + 1, end - at - 1))));
        }
    }
    return source;
}
#pragma GCC diagnostic pop

// Loads the program as a game whose one room holds kWithInstances instances of o_thing (the program's
// last entry their creation code) and enters it, as the runner does.
bool StartRoomGame(const Program& program, int64_t n) {
    kit::Package p(17);
    p.gen8.debugDisabled = 1;
    p.gen8.roomOrder = {0};
    p.gen8.lastInstanceId = 100000 + kWithInstances + 1;
    int create = -1;
    for (size_t i = 0; i < program.entries.size(); ++i) {
        const Entry& e = program.entries[i];
        int index = p.AddCode(e.name, WithSize(e.source, n), e.locals, e.args);
        p.code[size_t(index)].flags = e.flags;
        if (i + 1 == program.entries.size()) create = index;
        else p.scripts.push_back({e.name, index | (e.constructor ? int32_t(0x80000000u) : 0)});
    }
    p.objects = {{.name = "o_thing", .events = {{EVENT_CREATE, 0, create}}}};
    kit::RoomDef room{.name = "rm_bench", .width = 4000, .height = 4000, .speed = 60};
    for (int i = 0; i < kWithInstances; ++i)
        room.instances.push_back({.x = (i % 100) * 40, .y = (i / 100) * 40, .object = 0, .id = 100001 + i});
    p.rooms = {room};
    return Bench_StartGame(p);
}

double ProcessMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int Main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s NAME [N] (", argv[0]);
        for (const Program& p : kPrograms) std::fprintf(stderr, "%s%s", &p == &kPrograms[0] ? "" : ", ", p.name);
        std::fprintf(stderr, ")\n");
        return 2;
    }
    const Program* program = nullptr;
    for (const Program& p : kPrograms)
        if (std::strcmp(p.name, argv[1]) == 0) program = &p;
    if (!program) {
        std::fprintf(stderr, "unknown program %s\n", argv[1]);
        return 2;
    }
    // A second argument gives a smaller size (for profiling runs).
    int64_t n = argc > 2 ? std::atoll(argv[2]) : program->size;
    if (program->inRoom) {
        // What the game prints while it loads stays off stdout, which carries only the time.
        std::fflush(stdout);
        const int out = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        const bool started = StartRoomGame(*program, n);
        std::fflush(stdout);
        if (out >= 0) dup2(out, 1);
        if (null >= 0) close(null);
        if (out >= 0) close(out);
        if (!started) {
            std::fprintf(stderr, "%s: the game did not start: %s\n", program->name, Code_LastLoadError());
            return 1;
        }
    } else {
        // The allocator as a game has it: the small-block pools on (the runner turns them on before a
        // game starts), so allocations in the programs cost what they cost a game.
        MemoryManager::Init();
        MemoryManager::EnablePoolsForGame();
        GC_Init();
        JS_RegisterBuiltins();  // new, @@This@@
        Function_Math_Init();   // method, string_join
        Function_Data_Structures_Init();
        CScriptObject* globals = CScriptObject::NewPooled(4, KIND_UNSET, OBJECT_KIND_STRUCT, true);
        GC_SetGlobalObject(globals);

        kit::Package package;
        for (const Entry& e : program->entries) {
            int index = package.AddCode(e.name, WithSize(e.source, n), e.locals, e.args);
            package.code[size_t(index)].flags = e.flags;
            package.scripts.push_back({e.name, index | (e.constructor ? int32_t(0x80000000u) : 0)});
        }
        std::vector<uint8_t> image = package.Build();
        uint8_t* base = image.data();
        uint32_t size = uint32_t(image.size());
        const auto& layout = package.layout;
        Script_Init();
        if (!Code_LoadPackage(base, size) ||
            !Script_Load(base + layout.chunk[kit::Package::kSCPT], layout.chunkSize[kit::Package::kSCPT], base, size) ||
            !Script_Prepare()) {
            std::fprintf(stderr, "%s: package refused: %s\n", program->name, Code_LastLoadError());
            return 1;
        }
        // The image must outlive the run (the loaded code points into it).
        static std::vector<uint8_t> kept;
        kept = std::move(image);
    }
    CScript* mainScript = Script_Get(Script_Find(program->entries[0].name));
    if (!mainScript || !mainScript->code) {
        std::fprintf(stderr, "%s: no main script\n", program->name);
        return 1;
    }

    // VANTLE_BENCH_PROFILE=1: the run is one profiled frame (every script and built-in call timed),
    // against the same run with the profiler off: the hooks' cost either way.
    const char* profile = std::getenv("VANTLE_BENCH_PROFILE");
    const bool profiled = profile && std::strcmp(profile, "1") == 0;
    if (profiled) {
        g_Profiler.Setup(nullptr, 0);
        g_Profiler.SetEnabled(true);
        g_Profiler.StartFrame();
    }
    RValue result = {{0}, 0, KIND_UNDEFINED};
    double start = ProcessMilliseconds();
    try {
        VM_Execute(mainScript->code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    } catch (const PZVSLException& e) {
        const char* t = RValue_GetText(&e.value);
        std::fprintf(stderr, "%s: script error: %s\n", program->name, t ? t : "?");
        return 1;
    }
    double ms = ProcessMilliseconds() - start;
    if (profiled) {
        g_Profiler.EndFrame();
        g_Profiler.Shutdown();
    }
    std::string why;
    if (!program->check(result, n, &why)) {
        std::fprintf(stderr, "%s: wrong result: %s\n", program->name, why.c_str());
        return 1;
    }
    RValue_Free(&result);
    std::printf("%.3f\n", ms);
    return 0;
}

}  // namespace VM_Programs_bench

// vantle_bench VM_Programs NAME [N]
int VM_Programs_Main(int argc, char** argv) { return VM_Programs_bench::Main(argc, argv); }
