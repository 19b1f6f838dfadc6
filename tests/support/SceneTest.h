#pragma once

#include "tests/support/SceneFixture.h"

#include <QObject>
#include <QtTest>

// The base of the scene tests: they run on the harness's X server, and a
// QML warning during a test function fails it. A test that needs more
// before its first function does it in initScene().
class SceneTest : public QObject
{
    Q_OBJECT

protected:
    virtual void initScene() {}

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs on the harness's X server (tests/support/harness.sh)");
        QmlWarnings::install();
        initScene();
    }

    void cleanup()
    {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    }
};
