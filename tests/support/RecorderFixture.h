#pragma once

#include "recording/Recorder.h"
#include "recording/RecordingSettings.h"
#include "recording/ScreenRecorder.h"
#include "tests/support/FakeDisplays.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

// One recording controller for a test case: its recordings go into
// `directory`, its screen recorder captures from two FakeDisplays (no input
// tap: these tests are not about X), and its settings are this fixture's.
// Whatever must exist before the recorder and outlive it (the stand-ins it
// is given, the audio settings it follows) goes into a base class listed
// before this one, so that it is made first and destroyed last.
struct RecorderFixture
{
    FakeDisplays displays {2};
    RecordingSettings settings;
    Recorder* recorder;
    // How long ready() and stopAndWait() wait before they report a failure.
    const int waitMs;

    RecorderFixture(const QString& directory, int waitMs) : waitMs(waitMs)
    {
        QCoreApplication::instance()->setProperty("directory", directory);
        recorder = new Recorder;
        recorder->setScreenRecorderFactory([this] { return new ScreenRecorder(displays.factory()); });
    }
    ~RecorderFixture() { delete recorder; }
    RecorderFixture(const RecorderFixture&) = delete;
    RecorderFixture& operator=(const RecorderFixture&) = delete;

    // The recorder's capturers exist (its first event-loop turn has run).
    bool ready() { return QTest::qWaitFor([this] { return recorder->screenRecorder(); }, waitMs); }
    bool stopAndWait()
    {
        QSignalSpy stopped(recorder, &Recorder::stopped);
        recorder->stop();
        return stopped.count() || stopped.wait(waitMs);
    }
};
