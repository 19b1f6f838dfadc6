#pragma once

#include <QString>

// The one way durations are written, in the window and in the records:
// "hh:mm:ss", two digits at least for each, hours not wrapped (100 hours are
// "100:00:00"). The scenes' twin is ui/Time.js, which writes the same for a
// duration of zero or more.
QString hmsText(qint64 ms);
// "hh:mm:ss.zzz": the same with the milliseconds, three digits.
QString hmsMillisText(qint64 ms);
