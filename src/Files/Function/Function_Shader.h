// The shader built-ins: selecting and resetting a shader, uniform and sampler lookups, the uniform
// setters, and binding texture pages to texture stages.
#pragma once

// Enters the shader names into the built-in function table (before the vertex formats').
void Function_Shader_Init();
