.pragma library

// "hh:mm:ss" of a time in milliseconds, two digits each.
function hms(ms) {
    var total = Math.max(0, Math.floor(ms / 1000))
    function two(n) { return (n < 10 ? "0" : "") + n }
    return two(Math.floor(total / 3600)) + ":" + two(Math.floor(total % 3600 / 60)) + ":" + two(total % 60)
}
