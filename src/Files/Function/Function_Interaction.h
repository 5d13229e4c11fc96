// The interaction built-ins (keyboard, mouse, dialogs, high scores) and the deprecated in-app
// purchase names.
#pragma once

// Registers the interaction names in their table order (the on-screen keyboard's four only for
// new-format games, which also get the gesture names); takes the dialog caption from the package.
void Function_Interaction_Init();
// The eight in-app purchase names, each printing that the routine is deprecated.
void Function_IAP_Init();
// The title the interaction dialogs carry.
const char* Interaction_DialogCaption();
