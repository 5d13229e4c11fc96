// Fixture of the value tests that need arrays and structs: the object world with two value slots
// released afterwards, and appending to an array value.
#pragma once
#include "ObjectTestUtil.h"
#include "RValue_TestUtil.h"

class ValueWorld : public ObjectWorld {
protected:
    RValue a = MakeUndefined();
    RValue b = MakeUndefined();
    void TearDown() override {
        RValue_Free(&a);
        RValue_Free(&b);
        ObjectWorld::TearDown();
    }
};

// Appends an element, making the variable an array first when it is not one.
inline void PushValue(RValue* arrayValue, const RValue& element) {
    int32_t end = arrayValue->Kind() == KIND_ARRAY && arrayValue->pArray ? arrayValue->pArray->length : 0;
    RValue_AssignIndexed(arrayValue, &element, nullptr, end);
}
