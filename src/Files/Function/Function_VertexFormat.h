// The vertex_format_* built-ins: a game builds a vertex layout element by element and gets its id.
#pragma once

// Enters the vertex_format_* names into the built-in function table, after the shader names.
void Function_VertexFormat_Init();
