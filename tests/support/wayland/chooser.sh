#!/bin/sh
# The output dialog of the test session's ScreenCast portal: the wlr backend
# runs this where a desktop would ask the person which screen to share, and
# reads the chosen output's name from its standard output.
#
#   chooser.sh STATE_FILE LOG_FILE OUTPUT...
#
# It answers like a person who shares the outputs in turn: STATE_FILE holds
# the index of the next OUTPUT to give (0 for the first); after the last one
# it starts again at the first. A test may write an index into STATE_FILE to
# choose what the next question gets, or the word "refuse" to answer every
# question like a person who closes the dialog (the portal then answers the
# request as cancelled) until an index is written again.
#
# Every question appends one line to LOG_FILE, the output given or "refused",
# so a test can tell whether the person would have been asked at all.
state=$1
log=$2
shift 2
next=$(cat "$state" 2>/dev/null)
if [ "$next" = refuse ]; then
    echo refused >>"$log"
    exit 0
fi
case $next in
    '' | *[!0-9]*) next=0 ;;
esac
[ "$next" -lt $# ] || next=0
i=0
for output in "$@"; do
    if [ $i -eq "$next" ]; then
        echo "$output" >>"$log"
        echo $(((i + 1) % $#)) >"$state"
        echo "$output"
        exit 0
    fi
    i=$((i + 1))
done
