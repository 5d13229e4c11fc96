// Push and pop instructions: state shared with the variable built-ins and the break sub-codes.
#pragma once
#include <cstdint>

class CCode;
class CScriptObject;

// Unresolvable stack-top targets give undefined (reads) or are skipped (stores) instead of raising
// "cannot be resolved" (set by debug_event("VMBadRefsIgnore"), cleared by "VMBadRefsCrash").
extern bool g_VMBadRefsIgnore;

// The static object of a code entry, made on first use and kept for the life of the game.
CScriptObject* VM_GetStaticObject(CCode* code);
