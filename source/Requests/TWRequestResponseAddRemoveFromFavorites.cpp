/*
 * Adds no payload of its own, so the type passed to the base is what identifies it.
 */
#include "source/Requests/TWRequestResponseAddRemoveFromFavorites.h"

TWRequestResponseAddRemoveFromFavorites::TWRequestResponseAddRemoveFromFavorites()
    : TWRequestResponse(TW_REQUEST_TYPE_ADD_REMOVE_FAVORITES) {}

TWRequestResponseAddRemoveFromFavorites::~TWRequestResponseAddRemoveFromFavorites() = default;
