#include "net/mirror_candidates.hpp"

namespace tolva::net {

std::vector<SourceCandidate> candidate_sources(const MirrorSettings &settings,
                                               std::string_view url) {
  std::vector<SourceCandidate> out;
  if (auto rel = store_rel_path_for_url(settings.hosts, url)) {
    if (auto normalised = net::normalize_store_rel_path(*rel)) {
      // Joined on the text: a path joined to another copies and splits both.
      std::string joined = settings.store_dir.native();
      if (!joined.empty() && joined.back() != '/') {
        joined += '/';
      }
      joined += normalised->native();
      out.push_back(SourceCandidate::store_file(std::filesystem::path(std::move(joined))));
    }
    for (const auto *bases : {&settings.extra_bases, &settings.mirror_bases}) {
      for (std::string_view base : *bases) {
        while (!base.empty() && base.back() == '/') {
          base.remove_suffix(1);
        }
        out.push_back(SourceCandidate::at(std::string(base) + "/" + *rel));
      }
    }
  }
  out.push_back(SourceCandidate::at(std::string(url)));
  return out;
}

} // namespace tolva::net
