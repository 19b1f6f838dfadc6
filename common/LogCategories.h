#pragma once

#include <QLoggingCategory>

// Developer diagnostics of each subsystem; every level is enabled by default.
Q_DECLARE_LOGGING_CATEGORY(logWebApi)
Q_DECLARE_LOGGING_CATEGORY(logUpload)
Q_DECLARE_LOGGING_CATEGORY(logCamera)
Q_DECLARE_LOGGING_CATEGORY(logScreenshot)
Q_DECLARE_LOGGING_CATEGORY(logAudio)
