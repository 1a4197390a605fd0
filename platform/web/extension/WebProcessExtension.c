/*
 * The web-process extension of the web views. It runs inside the engine's web
 * processes. Each page tells its view the id of its process
 * ("kestrane.processIdentifier"), which the engine does not tell, as soon as
 * the page is made in the process: before any of its loads, so before any
 * script of it runs. The UI process watches the process from then on.
 * In the processes of the UIKit-flavour views it also sends every http(s)
 * sub-resource request of a page to the UI process: the request's URL is
 * rewritten to the private scheme the UI process serves (given as the
 * initialisation data; empty for the other views), carrying the original URL
 * and the page's URL. Documents (main frame and sub-frames) load directly.
 */
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

static char* subresourceScheme;

static gboolean isDocumentRequest(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* accept = headers ? soup_message_headers_get_one(headers, "Accept") : NULL;
    return accept && g_str_has_prefix(accept, "text/html");
}

static gboolean sendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse* redirectedResponse,
                            gpointer data) {
    (void)redirectedResponse;
    (void)data;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri || !subresourceScheme) return FALSE;
    if (!g_str_has_prefix(uri, "http://") && !g_str_has_prefix(uri, "https://")) return FALSE;
    if (isDocumentRequest(request)) return FALSE;
    const char* pageURI = webkit_web_page_get_uri(page);
    char* url = g_uri_escape_string(uri, NULL, FALSE);
    char* main = g_uri_escape_string(pageURI ? pageURI : "", NULL, FALSE);
    char* rewritten = g_strdup_printf("%s://load/?url=%s&main=%s", subresourceScheme, url, main);
    webkit_uri_request_set_uri(request, rewritten);
    g_free(rewritten);
    g_free(main);
    g_free(url);
    return FALSE;
}

static void pageCreated(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    /* No reply is asked for: the message goes out now, from the page's thread, ahead of the page's loads. */
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new("kestrane.processIdentifier", g_variant_new_int32((gint32)getpid())), NULL, NULL,
        NULL);
    if (subresourceScheme) g_signal_connect(page, "send-request", G_CALLBACK(sendRequest), NULL);
}

G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                    GVariant* userData) {
    if (userData && g_variant_is_of_type(userData, G_VARIANT_TYPE_STRING) && *g_variant_get_string(userData, NULL))
        subresourceScheme = g_variant_dup_string(userData, NULL);
    g_signal_connect(extension, "page-created", G_CALLBACK(pageCreated), NULL);
}
