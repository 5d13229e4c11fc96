// The vertex_format_* built-ins: argument checks, one call into the format table, the result.
#include "Files/Function/Function_VertexFormat.h"

#include "Files/Code/Code_Args.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Graphics_API/CommonOpenGL/BatchM.h"
#include "Files/Graphics_API/CommonOpenGL/VertexFormatM.h"
#include "Platform/RValue.h"

namespace {

// One vertex format is built at a time in the shared g_VertexFormatBuilder, which this accessor
// returns. Begin creates the format and sets the element bit to 1, the adds append elements in
// call order, and end registers the result, gives the script its id and empties the builder. Adds
// and end report an error when no format is open, and begin reports one when a format still is.
VertexFormatBuilder& B() { return g_VertexFormatBuilder; }

// The checks every add makes, then the element; each add doubles the element bit.
// A report returns when errors are silenced, so each check also stops the add itself.
bool CanAdd(const char* name) {
    if (!B().format) {
        Error_Report("%s(): haven't started a new format.", name);
        return false;
    }
    // The single set bit has been shifted out of the value, so no distinct bit is left for another
    // element.
    if (B().bit == 0) {
        Error_Report("%s(): Too many elements", name);
        return false;
    }
    return true;
}

// Elements get bits 1, 2, 4 and so on: the third add passes 4 and leaves 8 for the fourth.
void AddElement(const char* name, int32_t type, int32_t usage) {
    if (!CanAdd(name)) return;
    VertexFormat_AddElement(B().format, type, usage, int32_t(B().bit));
    B().bit <<= 1;
}

void F_Begin(RValue* result, CInstance*, CInstance*, int32_t argc, RValue*) {
    if (argc != 0) {
        Error_Report("vertex_format_begin(): Illegal argument count");
        return;
    }
    if (B().format) {
        Error_Report("vertex_format_begin(): Can't start a new format, still creating another one.");
        return;
    }
    B().format = VertexFormat_Create();
    B().bit = 1;
    RValue_SetReal(result, -1.0);
}

void F_End(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
    if (!B().format) {
        Error_Report("vertex_format_end(): Can't end format, you haven't started one yet.");
        return;
    }
    const int32_t id = VertexFormat_Register(B().format);
    // The registered format now belongs to the table, so the pointer is dropped without freeing
    // it. The null format also lets begin run again.
    B() = VertexFormatBuilder{nullptr, 0};
    RValue_SetReal(result, double(id));
}

void F_Delete(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    // The flush comes before the lookup, so pending batches go out even when the id matches no
    // format.
    GR_Batch_Flush();
    VertexFormat* f = VertexFormat_Find(PZGI32(args, 0));
    if (!f) return;
    VertexFormat_Delete(f);
}


void F_Position(RValue*, CInstance*, CInstance*, int32_t, RValue*) { AddElement("vertex_format_add_position", 2, 1); }
void F_Position3D(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    AddElement("vertex_format_add_position_3d", 3, 1);
}
void F_Normal(RValue*, CInstance*, CInstance*, int32_t, RValue*) { AddElement("vertex_format_add_normal", 3, 3); }
void F_VertexFormatColour(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    AddElement("vertex_format_add_colour", 5, 2);
}
void F_TexCoord(RValue*, CInstance*, CInstance*, int32_t, RValue*) {
    AddElement("vertex_format_add_textcoord", 2, 4);
}

void F_Custom(RValue*, CInstance*, CInstance*, int32_t, RValue* args) {
    static const char* const kName = "vertex_format_add_custom";
    const int32_t type = PZGI32(args, 0);
    int32_t usage = PZGI32(args, 1);
    // Checked like the other adds: without them the element would go to no format, or past 32.
    if (!CanAdd(kName)) return;
    // This runs after CanAdd, so a call with no open format reports that first, whatever the type.
    if (type < 1 || type > 6) {
        Error_Report("%s(): illegal types", kName);
        return;
    }
    if (usage < 1 || usage > 14) {
        Error_Report("%s(): illegal usage", kName);
        return;
    }
    // Usages 5 and 6 are stored as 4, the usage the texcoord add passes.
    if (usage == 5 || usage == 6) usage = 4;
    AddElement(kName, type, usage);
}

// Both spellings of colour and of texcoord share one entry, so an error names the spelling that
// entry passes.
const struct {
    const char* name;
    BuiltinRoutine entry;
    int32_t argc;
} kVertexFormatRegistrations[] = {
    {"vertex_format_begin", F_Begin, 0},
    {"vertex_format_end", F_End, 0},
    {"vertex_format_delete", F_Delete, 1},
    {"vertex_format_add_position", F_Position, 0},
    {"vertex_format_add_position_3d", F_Position3D, 0},
    {"vertex_format_add_normal", F_Normal, 0},
    {"vertex_format_add_colour", F_VertexFormatColour, 0},
    {"vertex_format_add_color", F_VertexFormatColour, 0},
    {"vertex_format_add_textcoord", F_TexCoord, 0},
    {"vertex_format_add_texcoord", F_TexCoord, 0},
    {"vertex_format_add_custom", F_Custom, 2},
};

}  // namespace

void Function_VertexFormat_Init() {
    for (const auto& r : kVertexFormatRegistrations) Function_Register(r.name, r.entry, r.argc);
}
