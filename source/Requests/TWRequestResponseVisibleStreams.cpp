/*
 * Builds the visible stream count answer, either empty, with the count left at 0, or with the
 * count given at once.
 */
#include "source/Requests/TWRequestResponseVisibleStreams.h"

TWRequestResponseVisibleStreams::TWRequestResponseVisibleStreams()
    : TWRequestResponse(TW_REQUEST_TYPE_VISIBLE_STREAMS) {}

TWRequestResponseVisibleStreams::TWRequestResponseVisibleStreams(int visibleCount)
    : TWRequestResponse(TW_REQUEST_TYPE_VISIBLE_STREAMS), visibleCount(visibleCount) {}

TWRequestResponseVisibleStreams::~TWRequestResponseVisibleStreams() = default;
