#include "client_content/records.hpp"

namespace tolva::client_content {

const json::Record<ClientContentFile> &json_record(json::Tag<ClientContentFile>) {
  using F = ClientContentFile;
  static const json::Record<F> record{"ClientContentFile",
                                      json::required("projectId", &F::projectId),
                                      json::required("versionId", &F::versionId),
                                      json::required("filename", &F::filename),
                                      json::required("sha1", &F::sha1),
                                      json::required("size", &F::size),
                                      json::required("url", &F::url),
                                      json::required("loader", &F::loader),
                                      json::required("kind", &F::kind)};
  return record;
}

const json::Record<ClientContentGap> &json_record(json::Tag<ClientContentGap>) {
  using G = ClientContentGap;
  static const json::Record<G> record{
      "ClientContentGap", json::required("projectId", &G::projectId),
      json::required("name", &G::name), json::required("reason", &G::reason)};
  return record;
}

const json::Record<ClientContent> &json_record(json::Tag<ClientContent>) {
  using C = ClientContent;
  static const json::Record<C> record{"ClientContent",
                                      json::defaulted("revision", &C::revision),
                                      json::defaulted("status", &C::status),
                                      json::optional("loader", &C::loader),
                                      json::defaulted("files", &C::files),
                                      json::defaulted("gaps", &C::gaps)};
  return record;
}

const json::Record<ApplyFile> &json_record(json::Tag<ApplyFile>) {
  using A = ApplyFile;
  static const json::Record<A> record{"ApplyFile",
                                      json::required("projectId", &A::projectId),
                                      json::required("versionId", &A::versionId),
                                      json::required("filename", &A::filename),
                                      json::required("sha1", &A::sha1),
                                      json::required("size", &A::size),
                                      json::required("url", &A::url)};
  return record;
}

ClientContent read_client_content(std::string_view body) { return json::read<ClientContent>(body); }

std::vector<ApplyFile> apply_files_from_json(const Json &value) {
  return json::from_json<std::vector<ApplyFile>>(value);
}

ClientContent empty_client_content() { return ClientContent{}; }

} // namespace tolva::client_content
