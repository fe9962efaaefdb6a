/*
 * Both rectangles start null and the snapped size 0 until they are filled in.
 */
#include "source/Requests/TWRequestResponseEvaluateResizeSnap.h"

TWRequestResponseEvaluateResizeSnap::TWRequestResponseEvaluateResizeSnap()
    : TWRequestResponse(TW_REQUEST_TYPE_EVALUATE_RESIZE_SNAP) {}

TWRequestResponseEvaluateResizeSnap::~TWRequestResponseEvaluateResizeSnap() = default;
