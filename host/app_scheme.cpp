// The app scheme lectorn://app/: the built-in assets, and the host's binary answers below /.host/.
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "assets.h"
#include "content_policy.h"
#include "gtk_host.h"
#include "identity.h"

namespace lectorn {
namespace {

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  fail(request, code, message.c_str());
}

// Answers with a Content-Type header too, so that fetch() sees the type; a document also gets its
// Content-Security-Policy.
void finish_stream(WebKitURISchemeRequest* request, GInputStream* stream, std::uint64_t length, const char* type,
                   const std::string* policy = nullptr) {
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  soup_message_headers_replace(headers, "Content-Length", std::to_string(length).c_str());
  if (policy) soup_message_headers_replace(headers, "Content-Security-Policy", policy->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, const char* type,
                  const std::string* policy = nullptr) {
  const gsize length = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  g_autoptr(GBytes) data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                      [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(data);
  finish_stream(request, stream, length, type, policy);
}

bool parse_u64(const char* text, std::uint64_t& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || text[0] == '-') return false;
  out = v;
  return true;
}

struct RangeRead {
  WebKitURISchemeRequest* request;
  std::int64_t handle;
  std::uint64_t begin, end;
  int fd = -1;  // a duplicate, so closing the document meanwhile does not disturb the read
  std::string bytes;
  int err = 0;
  bool ok = false;
};

// Answers a range read on the main thread and frees its place for the next one.
void finish_range(RangeRead* read) {
  std::unique_ptr<RangeRead> job(read);
  const bool answered = guarded("range read", [&] {
    if (job->ok)
      finish_bytes(job->request, std::move(job->bytes), "application/octet-stream");
    else
      fail(job->request, G_IO_ERROR_FAILED, job->err ? os_error_text(job->err) : "the document is shorter than it was");
  });
  if (!answered) fail(job->request, G_IO_ERROR_FAILED, "internal error");
  g_object_unref(job->request);
  host().state->range_reads.done();
}

// Starts a range read whose turn has come: the bytes are read off the main thread.
void start_range(RangeRead* job) {
  int err = 0;
  auto doc = host().state->documents.duplicate(job->handle, err);
  if (!doc) {
    // Closed while the read waited for its turn.
    if (err == 0) fail(job->request, G_IO_ERROR_NOT_FOUND, "unknown document");
    else fail(job->request, G_IO_ERROR_FAILED, os_error_text(err));
    g_object_unref(job->request);
    delete job;
    host().state->range_reads.done();
    return;
  }
  job->fd = doc->fd;
  g_autoptr(GTask) task = g_task_new(
      nullptr, nullptr, [](GObject*, GAsyncResult*, gpointer data) { finish_range(static_cast<RangeRead*>(data)); }, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<RangeRead*>(data);
    // a range too large to hold in memory is answered as an error, not thrown out of the thread
    if (!guarded("range read", [&] { job->ok = read_range(job->fd, job->begin, job->end, job->bytes, job->err); })) {
      job->ok = false;
      job->err = ENOMEM;
    }
    close(job->fd);
    g_task_return_boolean(t, TRUE);
  });
}

// /.host/doc/<handle>?begin=B&end=E: bytes [B, E) of an open document. A few reads run at once
// (each holds its bytes in memory); the others wait their turn in order.
void serve_range(WebKitURISchemeRequest* request, const std::string& handle_text) {
  std::uint64_t handle = 0, begin = 0, end = 0;
  g_autoptr(GUri) uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  g_autoptr(GHashTable) params = nullptr;
  if (uri && g_uri_get_query(uri))
    params = g_uri_parse_params(g_uri_get_query(uri), -1, "&", G_URI_PARAMS_NONE, nullptr);
  const bool valid = params && parse_u64(handle_text.c_str(), handle) &&
                     parse_u64(static_cast<const char*>(g_hash_table_lookup(params, "begin")), begin) &&
                     parse_u64(static_cast<const char*>(g_hash_table_lookup(params, "end")), end) && begin <= end;
  if (!valid) return fail(request, G_IO_ERROR_INVALID_ARGUMENT, "invalid range request");

  auto doc = host().state->documents.find(static_cast<std::int64_t>(handle));
  if (!doc) return fail(request, G_IO_ERROR_NOT_FOUND, "unknown document");
  if (end > doc->size) return fail(request, G_IO_ERROR_INVALID_ARGUMENT, "range beyond the end of the document");

  auto* job = new RangeRead{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), static_cast<std::int64_t>(handle), begin, end, -1, {}, 0, false};
  host().state->range_reads.submit([job] { start_range(job); });
}

// /.host/bytes/<token>: the whole file of a read_pdf_bytes answer, once.
void serve_token(WebKitURISchemeRequest* request, const std::string& token) {
  auto file = host().state->byte_tokens.take(token);
  if (!file) return fail(request, G_IO_ERROR_NOT_FOUND, "not found");
  g_autoptr(GInputStream) stream = g_unix_input_stream_new(file->fd, TRUE);
  finish_stream(request, stream, file->size, "application/octet-stream");
}

void serve(WebKitURISchemeRequest* request) {
  g_autofree char* decoded = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = decoded ? decoded : "/";
  if (path.empty()) path = "/";

  static const std::string doc_prefix = "/.host/doc/", bytes_prefix = "/.host/bytes/";
  if (path.rfind(doc_prefix, 0) == 0) return serve_range(request, path.substr(doc_prefix.size()));
  if (path.rfind(bytes_prefix, 0) == 0) return serve_token(request, path.substr(bytes_prefix.size()));

  const PackedAsset* asset = resolve_asset(path);
  if (!asset) return fail(request, G_IO_ERROR_NOT_FOUND, "not found");
  auto bytes = unpack(*asset);
  if (!bytes) return fail(request, G_IO_ERROR_FAILED, std::string("damaged asset ") + asset->key);
  // The policy holds for the documents and for the workers, which take theirs from their script's
  // answer (PDF.js parses every document on a worker). The country lookup is configured for the
  // whole run, so the policy is made once.
  static const std::string policy = reader_content_policy(g_getenv("LECTORN_COUNTRY_LOOKUP"));
  const bool runs = g_str_has_suffix(asset->key, ".html") || g_str_has_suffix(asset->key, ".js") ||
                    g_str_has_suffix(asset->key, ".mjs");
  finish_bytes(request, std::move(*bytes), content_type_for(asset->key), runs ? &policy : nullptr);
}

// Nothing a request asks for can throw out into WebKit: a failure is answered as one.
void on_request(WebKitURISchemeRequest* request, gpointer) {
  if (!guarded("app scheme", [&] { serve(request); })) fail(request, G_IO_ERROR_FAILED, "internal error");
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, on_request, nullptr, nullptr);
}

}  // namespace lectorn
