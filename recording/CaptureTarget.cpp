/*
 * Builds the snapshot of a presentation that a capture's tasks read instead of the presentation
 * itself, and maps the streamed quality setting onto JPEG quality and width.
 */
#include "recording/CaptureTarget.h"

#include "presentation/Presentation.h"

CaptureTarget CaptureTarget::of(const Presentation* presentation)
{
    CaptureTarget target;
    // A null presentation gives the defaults: no slide index, start -1, no streaming.
    if (!presentation)
        return target;
    target.slides = presentation->slideIndex();
    target.directory = presentation->directory().absolutePath();
    target.clockStartMs = presentation->recordingClockStartMs();
    target.streaming = presentation->isStreamingEnabled();
    target.stream.presentationId = presentation->id();
    target.stream.screen = presentation->screen();
    // An unset property gives an invalid QVariant, which means signed PUT uploads.
    target.stream.presignedUrl = presentation->property("presignedUploadUrl");
    target.stream.presignedFields = presentation->property("presignedUploadFields").toMap();
    return target;
}

void CaptureTarget::setStreamingQuality(int quality)
{
    // For example, setting 2 gives JPEG quality 70 at width 1280, while 0 keeps the original width
    // at quality 90.
    switch (quality) {
    case 0:
        jpegQuality = 90;
        jpegWidth = 0;
        break;
    case 1:
        jpegQuality = 80;
        jpegWidth = 1920;
        break;
    case 2:
        jpegQuality = 70;
        jpegWidth = 1280;
        break;
    case 3:
        jpegQuality = 50;
        jpegWidth = 1024;
        break;
    default:
        // An unknown setting keeps every detail rather than guessing a size.
        jpegQuality = 100;
        jpegWidth = 0;
        break;
    }
}
