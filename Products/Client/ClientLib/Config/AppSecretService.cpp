/*
 * Keeps one block of bytes per product and user as a Base64 secret, through libsecret's blocking
 * calls. Store, lookup and clear reach the same item because they pass the same schema, product
 * and user id, so a change to these attributes must be made in all three.
 * AppSecretServiceAvailable asks the session bus whether the service is running; the other
 * functions do not ask by themselves.
 */
#include "Products/Client/ClientLib/Config/AppSecretService.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <string>

namespace {

const SecretSchema *Schema(void) {
    // The entry with a null name ends the attribute list.
    static const SecretSchema schema = {"org.talvo.Desktop.ProtectedZone",
                                        SECRET_SCHEMA_NONE,
                                        {{"product", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

std::string User(void) { return std::to_string(static_cast<unsigned>(getuid())); }

}  // namespace

KelBool AppSecretServiceAvailable(void) {
    const char *address = getenv("DBUS_SESSION_BUS_ADDRESS");
    // Ends here without an address, since GLib could otherwise try to find or launch a bus by
    // itself.
    if (address == nullptr || address[0] == '\0') {
        return false;
    }
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        g_clear_error(&error);
        return false;
    }
    // NameHasOwner reports the present state and starts nothing. The wait is limited to 2,000 ms,
    // and a failed call leaves owned false.
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_object_unref(bus);
    return owned;
}

KelBool AppSecretServiceStore(const char *product, const KelUint8 *bytes, KelSizeT length) {
    gchar *text = g_base64_encode(bytes, length);
    const std::string user = User();
    GError *error = nullptr;
    const gboolean stored =
        secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, "Talvo Desktop protected configuration", text,
                                   nullptr, &error, "product", product, "user", user.c_str(), nullptr);
    memset(text, 0, strlen(text));
    g_free(text);
    g_clear_error(&error);
    return stored;
}

KelBool AppSecretServiceLookup(const char *product, KelUint8 *bytes, KelSizeT *length) {
    const std::string user = User();
    GError *error = nullptr;
    gchar *text =
        secret_password_lookup_sync(Schema(), nullptr, &error, "product", product, "user", user.c_str(), nullptr);
    g_clear_error(&error);
    // Null stands for a missing item as well as for a failed call; *length is then unchanged.
    if (text == nullptr) {
        return false;
    }
    gsize n = 0;
    guchar *decoded = g_base64_decode(text, &n);
    secret_password_free(text);
    // Copies the smaller of the two sizes: 5,664 stored bytes with room for 100 give 100 bytes and
    // still true, so a cut block is not reported.
    const KelSizeT copy = n < *length ? n : *length;
    if (copy > 0) {
        memcpy(bytes, decoded, copy);
    }
    *length = copy;
    memset(decoded, 0, n);
    g_free(decoded);
    return true;
}

KelBool AppSecretServiceClear(const char *product) {
    const std::string user = User();
    GError *error = nullptr;
    const gboolean cleared =
        secret_password_clear_sync(Schema(), nullptr, &error, "product", product, "user", user.c_str(), nullptr);
    g_clear_error(&error);
    return cleared;
}
