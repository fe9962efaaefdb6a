// Compile-time checks of the API records' sizes and offsets.
#ifndef PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTLAYOUT_H
#define PRODUCTS_CLIENT_CLIENTLIB_API_TALVOCLIENTLAYOUT_H

#include <stddef.h>

#define TALVO_CLIENT_CHECK_SIZE(type, size) static_assert(sizeof(type) == (size), #type " size")
#define TALVO_CLIENT_CHECK_AT(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

#endif
