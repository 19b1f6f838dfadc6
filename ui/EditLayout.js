.pragma library

// Sizes of the slide preview and the source window in the editor's middle
// area. The source window is 16:9 and as high as the slide; without it the
// slide keeps its aspect in the area less 240 px for the selector column.
var gap = 15
var windowAspect = 16 / 9

function compute(areaWidth, areaHeight, selectorHeight, slideAspect, windowOpen) {
    var aspect = slideAspect > 0 ? slideAspect : 4 / 3
    var slideHeight
    if (windowOpen) {
        var availableWidth = areaWidth - gap
        var availableHeight = areaHeight - selectorHeight - gap
        slideHeight = availableHeight
        if (slideHeight * aspect + slideHeight * windowAspect > availableWidth)
            slideHeight = availableWidth / (windowAspect + aspect)
        return { slideWidth: Math.max(0, slideHeight * aspect), slideHeight: Math.max(0, slideHeight),
                 windowWidth: Math.max(0, slideHeight * windowAspect), windowHeight: Math.max(0, slideHeight) }
    }
    var width = areaWidth - 240
    var height = areaHeight
    slideHeight = Math.min(height, width / aspect)
    return { slideWidth: Math.max(0, slideHeight * aspect), slideHeight: Math.max(0, slideHeight),
             windowWidth: 0, windowHeight: 0 }
}
