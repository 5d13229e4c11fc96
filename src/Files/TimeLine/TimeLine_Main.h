// The time line table of a running game: the "TMLN" chunk reader, preparation and clean-up, the
// look-ups by index and name, the edits of the time line built-ins, and running a moment.
#pragma once
#include <cstdint>

class CInstance;
class CTimeLine;
struct PackageSpan;

// Start of the chunk pass: any previous table goes, an empty one is made.
void TimeLine_Init();
bool TimeLine_Load(uint8_t* data, uint32_t size, const PackageSpan& package);
bool TimeLine_Prepare();
void TimeLine_Free();

int32_t TimeLine_Count();          // the table's length, empty slots included
int32_t TimeLine_CountExisting();  // the slots holding a time line
bool TimeLine_Exists(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);
// Null for a time line without a name; "<undefined>" when there is no time line.
const char* TimeLine_GetName(int32_t index);
int32_t TimeLine_Find(const char* name);
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);

// What the step's time line pass reads: 0 moments when the time line does not exist.
int32_t TimeLine_MomentCount(int32_t index);
int32_t TimeLine_MomentTime(int32_t index, int32_t moment);
// Runs one moment for an instance (self and other), in the context of the time line's index, event
// type 100000 and the moment's time.
void PerformEvent_Timeline(CInstance* instance, int32_t timeline, int32_t moment);
int32_t TimeLine_GetCount();
