/*
 * Judges a value by its kind alone: a number or bool passes without a check that such a script
 * exists, an object passes only as a method, and a null pointer is refused.
 */
#include "Files/Function/Function_ScriptRef.h"

#include "Files/Code/Code_Error.h"
#include "Platform/RValue.h"
#include "Platform/ScriptObject.h"

bool ValidateScriptRef(const RValue* value, const char* caller) {
    if (value) {
        switch (value->Kind()) {
            case KIND_REAL:
            case KIND_INT32:
            case KIND_INT64:
            case KIND_BOOL: return true;
            case KIND_OBJECT:
                if (value->pObj && value->pObj->kind == OBJECT_KIND_METHOD) return true;
                break;
            default: break;
        }
    }
    Error_Report("%s :: invalid script reference", caller ? caller : "");
    return false;
}
