/*
 * Keeps the installed queue in a static pointer, null until set.
 */
#include "presentation/UploadQueue.h"

UploadQueue* UploadQueue::s_instance = nullptr;

UploadQueue* UploadQueue::instance() { return s_instance; }

void UploadQueue::setInstance(UploadQueue* queue) { s_instance = queue; }
