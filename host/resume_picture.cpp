#include "resume_picture.h"

#include <glib.h>

#include <algorithm>
#include <set>

namespace lectorn {
namespace {

using nlohmann::json;

constexpr int kMetaVersion = 1;
constexpr std::size_t kMaxExpectations = 16;
constexpr std::size_t kMaxKeys = 4;

bool is_scalar(const json& v) { return v.is_null() || v.is_boolean() || v.is_number() || v.is_string(); }

// The value at a path of keys, or null where the path leads nowhere.
json value_at(const json& data, const json& keys) {
  const json* at = &data;
  for (const auto& key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key.get<std::string>());
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return *at;
}

// Numbers compare by value (a zoom written as 1 and read as 1.0 is the same zoom).
bool same_value(const json& a, const json& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

}  // namespace

std::string resume_stem(const std::string& path) {
  g_autofree char* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, path.c_str(), static_cast<gssize>(path.size()));
  return digest ? digest : "";
}

std::string resume_meta_text(const ResumeMeta& m) {
  return json{{"version", kMetaVersion}, {"path", m.path},       {"size", m.size},
              {"mtime_ns", m.mtime_ns}, {"width", m.width},     {"height", m.height},
              {"scale", m.scale},       {"languages", m.languages}, {"view", m.view},
              {"expect", m.expect}}
      .dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<ResumeMeta> parse_resume_meta(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object() || j.value("version", 0) != kMetaVersion) return std::nullopt;
  try {
    ResumeMeta m;
    m.path = j.at("path").get<std::string>();
    m.size = j.at("size").get<std::int64_t>();
    m.mtime_ns = j.at("mtime_ns").get<std::int64_t>();
    m.width = j.at("width").get<int>();
    m.height = j.at("height").get<int>();
    m.scale = j.at("scale").get<int>();
    m.languages = j.at("languages").get<std::string>();
    m.view = j.at("view").get<std::string>();
    m.expect = j.at("expect");
    if (m.path.empty() || m.width <= 0 || m.height <= 0 || m.scale <= 0 || resume_expect_error(m.expect))
      return std::nullopt;
    return m;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> resume_expect_error(const json& expect) {
  if (!expect.is_array()) return "expect is not a list";
  if (expect.size() > kMaxExpectations) return "too many expectations";
  for (const auto& e : expect) {
    if (!e.is_array() || e.size() != 2) return "an expectation is not a pair";
    const json& keys = e[0];
    if (!keys.is_array() || keys.empty() || keys.size() > kMaxKeys) return "an expectation has no key path";
    for (const auto& k : keys)
      if (!k.is_string()) return "a key is not a text";
    if (!is_scalar(e[1])) return "an expected value is not a plain value";
  }
  return std::nullopt;
}

std::optional<std::string> resume_mismatch(const ResumeMeta& meta, const ResumeFacts& now, const json& data) {
  if (meta.size != now.size || meta.mtime_ns != now.mtime_ns) return "the file changed";
  if (meta.width != now.width || meta.height != now.height || meta.scale != now.scale) return "another window size";
  if (meta.languages != now.languages) return "other languages";
  if (!data.is_object()) return "no data file";
  for (const auto& e : meta.expect)
    if (!same_value(value_at(data, e[0]), e[1])) return "the data file restores another view";
  return std::nullopt;
}

std::vector<std::string> recent_paths(const json& data) {
  std::vector<std::string> out;
  if (!data.is_object()) return out;
  auto it = data.find("recents");
  if (it == data.end() || !it->is_array()) return out;
  for (const auto& r : *it)
    if (r.is_object() && r.contains("path") && r["path"].is_string()) out.push_back(r["path"].get<std::string>());
  return out;
}

std::vector<std::string> pictures_to_delete(const std::vector<KeptPicture>& kept, const std::vector<std::string>& recents,
                                            std::size_t keep) {
  const std::set<std::string> wanted(recents.begin(), recents.end());
  std::vector<const KeptPicture*> staying;
  std::vector<std::string> out;
  for (const auto& k : kept) {
    if (k.path.empty() || !wanted.count(k.path) || resume_stem(k.path) != k.stem)
      out.push_back(k.stem);
    else
      staying.push_back(&k);
  }
  std::sort(staying.begin(), staying.end(), [](const KeptPicture* a, const KeptPicture* b) { return a->taken > b->taken; });
  for (std::size_t i = keep; i < staying.size(); ++i) out.push_back(staying[i]->stem);
  return out;
}

}  // namespace lectorn
