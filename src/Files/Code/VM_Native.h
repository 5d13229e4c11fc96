// Running a native routine (a built-in, a native method, an extension function) on arguments that
// lie on the operand stack: every call path shares the alignment, release and result rules here.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Code/VM_Exec.h"

// Copies arguments out of the operand stack into aligned storage, and back into the stack's slots
// (wherever the stack then lives) when the call ends, however it ends.
struct VM_AlignedArguments {
    VM_AlignedArguments(VMExec* exec, int32_t at, int32_t count) : vm(exec), pos(at), values(size_t(count)) {
        if (count > 0) memcpy(static_cast<void*>(values.data()), vm->FromPos(pos), values.size() * sizeof(RValue));
    }
    ~VM_AlignedArguments() {
        if (!values.empty()) memcpy(vm->FromPos(pos), static_cast<const void*>(values.data()), values.size() * sizeof(RValue));
    }
    VM_AlignedArguments(const VM_AlignedArguments&) = delete;
    VM_AlignedArguments& operator=(const VM_AlignedArguments&) = delete;

    VMExec* vm;
    int32_t pos;
    std::vector<RValue> values;
};

// Releases the argument slots a call abandons and leaves them undefined.
inline void VM_DropArguments(uint8_t* args, int32_t argc) {
    for (int32_t i = 0; i < argc; ++i) {
        RValue a = VM_ReadValue(args + 16 * i);
        RValue_Free(&a);
        VM_WriteValue(args + 16 * i, RValue{{0}, 0, KIND_UNDEFINED});
    }
}

// Runs `call(result, args)` on the argc arguments at sp and puts the result in their place; returns
// the new stack top. The routine may run script, so the stack is found again by position afterwards.
// A 4-byte value under the arguments (a repeat counter, say) leaves them off the values' alignment:
// the routine then gets an aligned copy. An error raised inside (thrown, or taken by a try block
// further out) abandons the arguments: they are released here, never left to leak.
template <class Call>
uint8_t* VM_RunNative(VMExec* vm, uint8_t* sp, int32_t argc, Call&& call) {
    RValue result = {{0}, 0, KIND_UNDEFINED};
    const int32_t spPos = vm->ToPos(sp);
    try {
        if (reinterpret_cast<uintptr_t>(sp) % alignof(RValue) == 0) {
            call(&result, reinterpret_cast<RValue*>(sp));
        } else {
            VM_AlignedArguments aligned(vm, spPos, argc);
            call(&result, aligned.values.data());
        }
    } catch (const VMUnwinding&) {
        // Script the routine ran threw to a handler: the routine stopped, and the call ends as one
        // that returned into the unwinding (below).
    } catch (...) {
        RValue_Free(&result);
        VM_DropArguments(vm->FromPos(spPos), argc);
        throw;
    }
    sp = vm->FromPos(spPos);
    if (g_VMUnwind.active) {
        // A handler takes the exception: the arguments are dropped with the rest of the try block.
        RValue_Free(&result);
        VM_DropArguments(sp, argc);
        return sp;
    }
    // Only a counted value or a pointer holds anything to release: the others (most arguments) are
    // passed over without the call. A kind's low five bits pick its bit in the mask first (one test
    // for most arguments); a larger kind that shares them is then turned away by the whole kind.
    constexpr uint32_t kHolding = KIND_COUNTED_MASK | (1u << KIND_PTR);
    for (int32_t i = 0; i < argc; ++i) {
        const uint32_t kind = VM_Read<uint32_t>(sp + 16 * i + 12);
        if (((1u << (kind & 31)) & kHolding) && (kind & KIND_MASK) < 32) {
            RValue a = VM_ReadValue(sp + 16 * i);
            RValue_Free(&a);
        }
    }
    sp += 16 * argc - 16;
    VM_WriteValue(sp, result);
    return sp;
}
