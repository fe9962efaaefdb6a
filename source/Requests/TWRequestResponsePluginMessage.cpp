/*
 * Builds plugin messages through one constructor: the form taking just a parent passes on
 * Unspecified, and the parent is dropped there, leaving the message without a Qt owner.
 */
#include "source/Requests/TWRequestResponsePluginMessage.h"

TWRequestResponsePluginMessage::TWRequestResponsePluginMessage(QObject *parent)
    : TWRequestResponsePluginMessage(TWPluginMessageDefs::Unspecified, parent) {}

TWRequestResponsePluginMessage::TWRequestResponsePluginMessage(TWPluginMessageDefs::PluginMessageType_ kind,
                                                               QObject * /*parent*/)
    : TWRequestResponse(TW_REQUEST_TYPE_PLUGIN_MESSAGE), kind(kind) {}

TWRequestResponsePluginMessage::~TWRequestResponsePluginMessage() = default;
