// The particle built-ins: each reads its arguments, calls one operation of the particle engine and,
// where it has one, sets its number result.
#pragma once

// Registers the particle built-ins in their fixed order (the three layer names only for games in
// the new format).
void Function_Particle_Init();
