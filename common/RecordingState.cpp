/*
 * Keeps the most recently constructed controller in a static pointer, cleared only by that same
 * object's destructor.
 */
#include "common/RecordingState.h"

RecordingState* RecordingState::s_instance = nullptr;

RecordingState::RecordingState(QObject* parent) : QObject(parent) { s_instance = this; }

RecordingState::~RecordingState()
{
    if (s_instance == this)
        s_instance = nullptr;
}

RecordingState* RecordingState::instance() { return s_instance; }
