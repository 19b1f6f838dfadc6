#pragma once

// A test that needs a real part of the test harness: the local service, a
// PulseAudio server, a device file. Under the harness (tests/support/
// harness.sh exports VC_HARNESS; CI sets CI) a part that is missing fails the
// test, since a suite that skips what it names goes green without testing
// it. Only a developer who runs one test by hand without the harness gets a
// skip, which names the part and says how to run the test.

#include <QByteArray>
#include <QTest>

namespace RealParts {

inline bool underHarness() { return qEnvironmentVariableIsSet("VC_HARNESS") || qEnvironmentVariableIsSet("CI"); }

} // namespace RealParts

// In a test function: ends it, failed or skipped, unless `available` holds.
// `part` says what is missing (a QString or a C string).
#define VC_REQUIRE_PART(available, part)                                                                       \
    do {                                                                                                       \
        if (!(available)) {                                                                                    \
            const QByteArray vcMissing = QString(part).toUtf8();                                               \
            if (RealParts::underHarness())                                                                     \
                QFAIL(("missing under the test harness: " + vcMissing).constData());                          \
            QSKIP(("needs " + vcMissing + "; run it under tests/support/harness.sh").constData());            \
        }                                                                                                      \
    } while (false)
