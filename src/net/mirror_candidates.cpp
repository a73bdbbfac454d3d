/*
 * Maps the URL to a store path once and builds every candidate but the last from it, so a URL the
 * host table does not know yields a list of one, the URL itself.
 */
#include "net/mirror_candidates.hpp"

#include "core/paths.hpp"

namespace tolva::net {

std::vector<SourceCandidate> candidate_sources(const MirrorSettings &settings,
                                               std::string_view url) {
  std::vector<SourceCandidate> out;
  if (auto rel = store_rel_path_for_url(settings.hosts, url)) {
    // A path that normalises to nothing loses just its store file; the mirrors still get the raw
    // path.
    if (auto normalised = net::normalize_store_rel_path(*rel)) {
      out.push_back(SourceCandidate::store_file(
          std::filesystem::path(core::join_text(settings.store_dir, normalised->native()))));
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
