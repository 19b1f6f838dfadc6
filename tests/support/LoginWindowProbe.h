#pragma once

#include "webapi/login/ExternalLoginDialog.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QStandardPaths>
#include <QTest>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <unistd.h>

// Watches the login window that WebApi::loginWithFacebook() creates: finds
// it among the top-level widgets and counts how often it was shown.
class LoginWindowProbe : public QObject
{
public:
    // The newest login window; null when there is none.
    ExternalLoginDialog* attach()
    {
        m_shown = 0;
        m_dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<ExternalLoginDialog*>(widget))
                m_dialog = dialog;
        if (m_dialog)
            m_dialog->installEventFilter(this);
        return m_dialog;
    }
    int shown() const { return m_shown; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            ++m_shown;
        return false;
    }

private:
    QPointer<ExternalLoginDialog> m_dialog;
    int m_shown = 0;
};

// The web engine as the application starts it: shared GL contexts before
// the application object exists, no Chromium sandbox as root; test paths so
// that the engine's profile stays out of the user's folders.
#define VC_WEBENGINE_TEST_MAIN(TestClass)                                                                               \
    int main(int argc, char* argv[])                                                                                   \
    {                                                                                                                  \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);                                                    \
        if (geteuid() == 0)                                                                                            \
            qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");                                                               \
        QStandardPaths::setTestModeEnabled(true);                                                                      \
        QApplication app(argc, argv);                                                                                  \
        TestClass test;                                                                                                \
        return QTest::qExec(&test, argc, argv);                                                                        \
    }
