// The rollback built-ins and read-only variables.
#pragma once

void Function_Rollback_Init();
