.pragma library

// "hh:mm:ss" of a time in milliseconds, two digits at least for each, hours
// not wrapped; a negative time is written as zero. The C++ twin, which writes
// the same for zero or more, is hmsText() in common/TimeFormat: keep the two
// alike (tests/common/tst_timeformat compares them).
function hms(ms) {
    var total = Math.max(0, Math.floor(ms / 1000))
    function two(n) { return (n < 10 ? "0" : "") + n }
    return two(Math.floor(total / 3600)) + ":" + two(Math.floor(total % 3600 / 60)) + ":" + two(total % 60)
}
