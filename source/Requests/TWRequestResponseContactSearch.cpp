/*
 * Extends the buddy list request, inheriting its expected counts, which start at -1.
 */
#include "source/Requests/TWRequestResponseContactSearch.h"

TWRequestResponseContactSearch::TWRequestResponseContactSearch()
    : TWRequestResponseBuddyList(TW_REQUEST_TYPE_SEARCH_CONTACT) {}

TWRequestResponseContactSearch::~TWRequestResponseContactSearch() = default;
