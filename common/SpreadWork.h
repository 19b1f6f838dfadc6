#pragma once

#include <functional>

class QThreadPool;

// Runs work(0) ... work(count - 1), each exactly once, on the calling thread
// and on up to count - 1 helper tasks started on `helpers`, and returns when
// every call has returned. Whichever thread is free takes the next index, so
// the calling thread never waits for a helper that is still queued behind
// other work: a helper that starts after every index was taken ends at once
// without calling `work`. With a null pool, or a count of 1, everything runs
// on the calling thread.
//
// `work` is called from several threads at once with different indices.
// Threads: any; the pool must outlive the call (helpers left queued touch
// only state of their own).
void spreadWork(int count, QThreadPool* helpers, const std::function<void(int index)>& work);
