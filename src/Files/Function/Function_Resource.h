// The resource family of built-ins: Function_Resource_Init registers all of its names in their fixed
// order (the new-format names only for new-format packages), whether or not this run-time has built
// them yet; the font members are in Function_Resource.cpp.
#pragma once

void Function_Resource_Init();
