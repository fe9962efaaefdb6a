/*
 * Builds log-control requests; the constructor without an operation delegates to the other with
 * NoOperation, and neither sets the filter, which starts empty.
 */
#include "source/Requests/TWRequestResponseLogControl.h"

TWRequestResponseLogControl::TWRequestResponseLogControl(TWLogControl::RequestType_ operation, QObject * /*parent*/)
    : TWRequestResponse(TW_REQUEST_TYPE_LOG_CONTROL), operation(operation) {}

TWRequestResponseLogControl::TWRequestResponseLogControl(QObject *parent)
    : TWRequestResponseLogControl(TWLogControl::NoOperation, parent) {}

TWRequestResponseLogControl::~TWRequestResponseLogControl() = default;
