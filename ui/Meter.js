.pragma library

// The level meter's rule: dot i (from 0) lights above -(60 / 5) * (5 - i) dB,
// so the five dots light above -60, -48, -36, -24 and -12.
var dotCount = 5

function threshold(index) {
    return -(60 / dotCount) * (dotCount - index)
}

function isLit(index, level) {
    return level > threshold(index)
}
