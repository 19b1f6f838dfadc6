/*
 * Defines the five logging categories declared in the header, each with its display name.
 */
#include "common/LogCategories.h"

Q_LOGGING_CATEGORY(logWebApi, "WebApi")
Q_LOGGING_CATEGORY(logUpload, "Upload")
Q_LOGGING_CATEGORY(logCamera, "CameraRecorder")
Q_LOGGING_CATEGORY(logScreenshot, "Screenshot")
Q_LOGGING_CATEGORY(logAudio, "Audio")
