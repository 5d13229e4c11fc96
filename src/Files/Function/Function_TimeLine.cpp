// The time line built-ins: each reads its arguments and makes one call into the time line table.
#include "Files/Function/Function_TimeLine.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Function/Function_Math.h"
#include "Files/TimeLine/TimeLine_Class.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Platform/RValue.h"

void F_TimelineExists(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(result, TimeLine_Exists(PZGI32(args, 0)) ? 1.0 : 0.0);
}

void F_TimelineGetName(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const char* name = TimeLine_GetName(PZGI32(args, 0));
    // A null name is replaced by an empty string, so the script gets a string in either case.
    RValue_SetString(result, name ? name : "");
}

void F_TimelineAdd(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(result, double(TimeLine_Add()));
}

void F_TimelineDelete(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    // Checked up front so that a missing time line raises an error. The result is then left
    // unwritten, and 1 is set only after the deletion.
    if (!TimeLine_Exists(index)) {
        Error_Report("Trying to delete non-existing timeline.");
        return;
    }
    TimeLine_Delete(index);
    RValue_SetReal(result, 1.0);
}

void F_TimelineMomentClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t step = PZGI32(args, 1);
    // A missing time line is passed over silently. Both arguments are converted before the lookup,
    // so no conversion can run while the pointer is held.
    if (CTimeLine* t = TimeLine_Get(index)) t->DeleteMoment(step);
}

void F_TimelineClear(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CTimeLine* t = TimeLine_Get(PZGI32(args, 0))) t->Clear();
}

void F_TimelineMomentAddScript(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t index = PZGI32(args, 0);
    const int32_t step = PZGI32(args, 1);
    const int32_t method = Method_GetIndex(&args[2]);
    // A method value gives its own function index. Anything else, including an object that is no
    // method, goes through the ordinary number conversion.
    const int32_t script = args[2].kind == KIND_OBJECT && method >= 0 ? method : PZGI32(args, 2);
    // Reading the arguments may have run script code (a struct's conversion): look the time line up
    // only now.
    CTimeLine* t = TimeLine_Get(index);
    if (!t) return;
    // A negative answer means that the step has no moment yet. An existing moment gets its script
    // replaced, so adding twice at step 10 leaves one moment with the second script.
    if (t->FindMoment(step) < 0) t->AddMoment(step, script);
    else t->SetMomentScript(step, script);
}

void F_TimelineSize(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CTimeLine* t = TimeLine_Get(PZGI32(args, 0));
    // -1 stands for a missing time line, which keeps it apart from an empty one with 0 moments.
    RValue_SetReal(result, t ? double(t->GetCount()) : -1.0);
}

void F_TimelineMaxMoment(RValue* result, CInstance*, CInstance*, int32_t, RValue* args) {
    const CTimeLine* t = TimeLine_Get(PZGI32(args, 0));
    // Reads the last moment, index 2 of 3. That is the greatest step only while the moments are
    // kept in ascending order.
    RValue_SetReal(result, t ? double(t->GetTime(t->GetCount() - 1)) : -1.0);
}
