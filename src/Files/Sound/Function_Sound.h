// The audio built-ins: their registration, in a fixed order, under "Sound..".
#pragma once

void Function_Sound_Init();
