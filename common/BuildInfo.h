#pragma once

#include <QString>

// Version and build values published as application properties.
namespace BuildInfo {
// The project's version, from the build (CMakeLists.txt's project()).
QString version();
inline constexpr int buildNumber = 457;
// The compiler's date in the form "Nov 27 2019" (single space before the day).
QString buildDate();
// The compiler's time of day, "12:40:28".
QString buildTime();
} // namespace BuildInfo
