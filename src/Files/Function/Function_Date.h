// The date and time built-ins: datetimes (days since 30 December 1899, the fraction the time of day)
// created, taken apart, shifted, compared and printed in local time or UTC, and the current time
// broken down for the current_* built-in variables.
#pragma once
#include <cstdint>
#include <ctime>

struct RValue;
class CInstance;

// Enters the date_* names into the built-in function table, in their fixed order. The misc registrar
// calls it at the place of the date names.
void Function_Date_Init();

// The current time broken down in the current timezone mode; false when the platform refuses.
bool Date_GetCurrentTM(struct tm* out);

// The timezone mode: false for local time (the start), true for UTC.
bool Date_IsUTC();

// Conversions between datetimes and POSIX times (seconds since 1 January 1970 UTC). A datetime keeps
// half a second more than the whole second, so that a round trip stays on the same second.
double Date_FromPosix(int64_t seconds);
int64_t Date_ToPosix(double datetime);
