/*
 * Keeps the width and height exactly as given; left out, each is 0.
 */
#include "source/Requests/TWRequestResponseResizeVideo.h"

TWRequestResponseResizeVideo::TWRequestResponseResizeVideo(int width, int height)
    : TWRequestResponse(TW_REQUEST_TYPE_RESIZE_VIDEO), width(width), height(height) {}

TWRequestResponseResizeVideo::~TWRequestResponseResizeVideo() = default;
