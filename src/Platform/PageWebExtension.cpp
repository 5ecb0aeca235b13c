// Loaded by WebKit into every web process of the result pages, before the process runs a script:
// the settings that the pages' processes need and the program itself must not carry in its own
// environment (which every program it starts would inherit).

#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

#include "Platform/PageWebExtensionMessage.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    // A rebuild replaces a page's charts, whose objects have lived through collections: a
    // generational collector keeps those until a full collection, which the pages' allocations
    // seldom bring, and the web processes grew by tens of megabytes with every new panel. With
    // every collection a full one, what a rebuild replaced goes at the next collection.
    jsc_options_set_boolean("useGenerationalGC", FALSE);
    // The program learns whether the setting holds in this process.
    gboolean generational = TRUE;
    const gboolean read = jsc_options_get_boolean("useGenerationalGC", &generational);
    webkit_web_extension_send_message_to_context(
        extension,
        webkit_user_message_new(Platform::kPageProcessMessage, g_variant_new_boolean(read && !generational)),
        nullptr, nullptr, nullptr);
}
