#pragma once

#include <QString>

// Operating-system values written into the application properties "os",
// "osVersion" and "osVersionNumber".
class OsInfo
{
public:
    static QString name();          // "Linux"
    static QString version();       // distribution and version, e.g. "debian 12"
    static int versionNumber();     // running kernel as major*10000 + minor*100 + patch
    // Parses a kernel release such as "6.1.0-18-amd64"; 0 when it has no number.
    static int kernelVersionNumber(const QString& release);
};
