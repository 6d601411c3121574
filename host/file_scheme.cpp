// The local-file scheme lectorn-file://localhost/<path>: PDFs within the local-file scope.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <sys/stat.h>

#include "gtk_host.h"
#include "identity.h"
#include "paths.h"

namespace lectorn {
namespace {

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

void serve(WebKitURISchemeRequest* request) {
  auto path = path_for_file_url(webkit_uri_scheme_request_get_uri(request));
  if (!path) return fail(request, G_IO_ERROR_INVALID_ARGUMENT, "400 bad request");
  if (!host().file_scope.allows(*path)) return fail(request, G_IO_ERROR_PERMISSION_DENIED, "403 forbidden");
  struct stat st;
  if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(request, G_IO_ERROR_NOT_FOUND, "404 not found");
  // Only the files the user chose are served, and of those only PDFs.
  OpenFile file;
  std::string error;
  if (!open_pdf(*path, file, error)) return fail(request, G_IO_ERROR_PERMISSION_DENIED, "403 forbidden");

  g_autoptr(GInputStream) stream = g_unix_input_stream_new(file.fd, TRUE);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
  webkit_uri_scheme_response_set_content_type(response, "application/pdf");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Nothing a request asks for can throw out into WebKit: a failure is answered as one.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  if (!guarded("file scheme", [&] { serve(request); })) fail(request, G_IO_ERROR_FAILED, "500 internal error");
}

}  // namespace

void register_file_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kFileScheme, on_request, nullptr, nullptr);
}

}  // namespace lectorn
