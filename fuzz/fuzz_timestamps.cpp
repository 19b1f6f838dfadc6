// Feeds arbitrary bytes to the time-stamp list parser. The first byte picks
// the list (seconds or milliseconds); every parsed line must have come from
// the data and fit the ranges the parser promises.

#include "presentation/TimestampList.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool inSeconds = data[0] & 1;
    const QByteArray text(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QVector<TimestampList::Line> lines = TimestampList::parse(text, inSeconds);
    if (lines.size() > text.count('\n') + 1)
        std::abort();
    for (const TimestampList::Line& line : lines) {
        if (line.timeMs < 0 || (inSeconds && line.timeMs % 1000 != 0))
            std::abort();
        // What the writers produce for a parsed line reads back the same.
        const QVector<TimestampList::Line> again = TimestampList::parse(TimestampList::millisecondsLine(line.slide, line.timeMs), false);
        if (line.slide >= 0 && (again.size() != 1 || again.first().slide != line.slide || again.first().timeMs != line.timeMs))
            std::abort();
    }
    return 0;
}
