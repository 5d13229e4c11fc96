// Arguments reached where they lie on the VM stack, through copies of their bytes.
#pragma once
#include <cstdint>

#include "Files/Code/VM_Exec.h"

// A value's fields where it lies: an argument array (and so every argument) of a call made above a
// 4-byte value is off the values' alignment, so arguments are never reached through an RValue's
// members in place. A read-modify-write of one goes through an aligned copy.
inline uint8_t* VM_ArgSlot(RValue* args, int32_t n) { return reinterpret_cast<uint8_t*>(args) + 16 * (size_t)n; }
inline uint32_t VM_SlotKind(const void* slot) { return VM_Read<uint32_t>(static_cast<const uint8_t*>(slot) + 12); }
inline uint32_t VM_SlotFlags(const void* slot) { return VM_Read<uint32_t>(static_cast<const uint8_t*>(slot) + 8); }
inline double VM_SlotReal(const void* slot) { return VM_Read<double>(static_cast<const uint8_t*>(slot)); }
// A value changed where it lies (an element stored into an argument, the copy-on-write clone of its
// array, the argument itself replaced) is changed in this aligned copy, which goes back to the slot
// however the change ends: what the change made or let go belongs to the slot even when it raised.
// A slot inside the context's stack is found again by position, should script run meanwhile grow it.
class VM_SlotInPlace {
public:
    VM_SlotInPlace(VMExec* vm, uint8_t* slot) : m_vm(vm), m_slot(slot), m_value(VM_ReadValue(slot)) {
        if (vm && slot >= vm->pStack && slot < vm->StackEnd()) m_pos = vm->ToPos(slot);
    }
    ~VM_SlotInPlace() { VM_WriteValue(m_pos ? m_vm->FromPos(m_pos) : m_slot, m_value); }
    VM_SlotInPlace(const VM_SlotInPlace&) = delete;
    VM_SlotInPlace& operator=(const VM_SlotInPlace&) = delete;
    RValue* get() { return &m_value; }

private:
    VMExec* m_vm;
    uint8_t* m_slot;
    int32_t m_pos = 0;
    RValue m_value;
};
