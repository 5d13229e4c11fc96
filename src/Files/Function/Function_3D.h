// The "3D" family of built-ins: GPU render and sampler states with their stack and ds_map forms, the
// view, projection and world matrices with the builders and a script matrix stack, the lights user
// and default shaders receive, and the batch and texture flushes.
#pragma once

// Registers the twelve matrix and flush names, and for new-format packages the other 88 as well.
void Function_3D_Init();
