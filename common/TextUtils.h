#pragma once

#include <QString>

// Turns a text into a lower-case slug: accents dropped (canonical
// decomposition), runs of white space become one "-", and every character
// other than a-z, 0-9 and "-" is removed, so other scripts vanish.
QString normalizeString(const QString& text);
