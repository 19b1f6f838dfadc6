#pragma once

#include <cstdio>

// One figure as bench/compare.sh collects it:
//   RESULT <name> ours=<n> peer=<n> ratio=<ours/peer> unit=<u>
// with peer=- ratio=- where the figure has no peer (peer <= 0).
inline void printResult(const char* name, double ours, double peer, const char* unit)
{
    if (peer > 0)
        std::printf("RESULT %s ours=%.2f peer=%.2f ratio=%.3f unit=%s\n", name, ours, peer, ours / peer, unit);
    else
        std::printf("RESULT %s ours=%.2f peer=- ratio=- unit=%s\n", name, ours, unit);
    std::fflush(stdout);
}
