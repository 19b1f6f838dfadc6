/*
 * Turns the build's version macro and the compiler's date and time into strings.
 */
#include "common/BuildInfo.h"

QString BuildInfo::version() { return QStringLiteral(VELLUMCAST_VERSION); }

QString BuildInfo::buildDate() { return QString::fromLatin1(__DATE__).simplified(); }

QString BuildInfo::buildTime() { return QString::fromLatin1(__TIME__); }
