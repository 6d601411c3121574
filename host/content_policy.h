// The reader document's Content-Security-Policy.
#pragma once

#include <string>

namespace lectorn {

// The address the reader asks for the user's country when nothing overrides it (the reader's own
// default, COUNTRY_LOOKUP_URL in ui/i18n.js).
inline constexpr const char* kDefaultCountryLookup = "https://www.cloudflare.com/cdn-cgi/trace";

// The policy source that allows fetching the country-lookup address `configured` (the value of
// LECTORN_COUNTRY_LOOKUP; null when unset, which means the default address): "" when the lookup is
// off ("none" or empty) or the address is not an http(s) address that a policy can name safely.
std::string country_lookup_source(const char* configured);

// The policy of the reader document and its workers: their scripts, styles, workers and fonts come from the app
// itself, it fetches from the app, the local-file scheme and the country lookup only, and it has
// no objects, frames, forms or base changes.
std::string reader_content_policy(const char* configured_lookup);

}  // namespace lectorn
