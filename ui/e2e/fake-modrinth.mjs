// A loopback stand-in for the Modrinth API and its file CDN during the browser walk: a mod that
// requires a library mod, and a data pack, all for Fabric 1.20.1. The API answers below "/v2",
// the files below "/cdn", on one port of 127.0.0.1.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { crc32 } from "node:zlib";
import { tampered } from "./fake-services.mjs";

const hash = (kind, bytes) => createHash(kind).update(bytes).digest("hex");

/** A ZIP archive of stored (uncompressed) entries: [name, text] pairs in order. */
export function storedZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const [name, text] of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const data = Buffer.from(text, "utf8");
    const crc = crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE(20, 4);
    central.writeUInt16LE(20, 6);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(centrals);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, directory, end]);
}

const GAME = "1.20.1";

/** The catalogue the walk installs from: ids, titles and what each needs. */
export const CATALOGUE = {
  mod: { id: "lumen", title: "Lumen Lights", file: "lumen-2.1.0.jar", needs: "lumen-lib" },
  library: { id: "lumen-lib", title: "Lumen Library", file: "lumen-lib-1.4.0.jar" },
  datapack: { id: "sky-islands", title: "Sky Islands", file: "sky-islands-1.0.zip" },
};

export async function startFakeModrinth() {
  const files = new Map(); // "/cdn/..." -> bytes
  // A file name -> "tamper" or a status to answer; an API path ("/project/ID/version") -> "away"
  // (never answered, as on a network that does not reach the service) or a status.
  const faults = new Map();
  const projects = new Map();
  const versions = new Map();
  let origin = "";

  const project = (id, title, type, loaders) => ({
    id,
    slug: id,
    title,
    icon_url: null,
    project_type: type,
    description: `${title} for the walk`,
    // An English table: its columns keep their reading order on the Persian page.
    // Its headings skip a level, as authors' do: the page keeps its outline in order.
    body: `# ${title}\n\nA project of the fake catalogue.\n\n### Settings\n\n| Setting | Default |\n|---|---|\n| Glow | on |`,
    categories: [],
    additional_categories: [],
    downloads: 1200,
    followers: 30,
    game_versions: [GAME],
    loaders,
    client_side: "required",
    server_side: "optional",
    issues_url: null,
    source_url: null,
    wiki_url: null,
    discord_url: null,
    gallery: [],
  });
  const version = (projectId, id, number, filename, bytes, loaders, deps = []) => {
    const path = `/cdn/data/${projectId}/versions/${id}/${filename}`;
    files.set(path, bytes);
    return {
      id,
      project_id: projectId,
      name: `${projects.get(projectId).title} ${number}`,
      version_number: number,
      version_type: "release",
      loaders,
      game_versions: [GAME],
      dependencies: deps.map((p) => ({ project_id: p, version_id: null, dependency_type: "required" })),
      files: [{ url: `${origin}${path}`, filename, primary: true, size: bytes.length, hashes: { sha1: hash("sha1", bytes), sha512: hash("sha512", bytes) } }],
      date_published: "2024-05-01T00:00:00Z",
      changelog: "First build.",
      featured: true,
      status: "listed",
    };
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const send = (status, body, type = "application/json") => {
      const bytes = Buffer.isBuffer(body) ? body : Buffer.from(JSON.stringify(body));
      res.writeHead(status, { "Content-Type": type, "Content-Length": bytes.length });
      res.end(bytes);
    };
    if (url.pathname.startsWith("/cdn/") || files.has(url.pathname)) {
      const bytes = files.get(url.pathname);
      const fault = faults.get(url.pathname.slice(url.pathname.lastIndexOf("/") + 1));
      if (typeof fault === "number") return send(fault, { error: "refused" });
      if (!bytes) return send(404, { error: "not found" });
      return send(200, fault === "tamper" ? tampered(bytes) : bytes, "application/octet-stream");
    }
    const path = url.pathname.replace(/^\/v2/, "");
    const apiFault = faults.get(path);
    if (apiFault === "away") return req.socket.destroy();
    if (typeof apiFault === "number") return send(apiFault, { error: "refused" });
    if (path === "/search") {
      let facets = [];
      try {
        facets = JSON.parse(url.searchParams.get("facets") ?? "[]");
      } catch {
        return send(400, { error: "invalid facets" });
      }
      const type = facets.flat().find((f) => f.startsWith("project_type:"))?.slice("project_type:".length);
      const hits = [...projects.values()]
        .filter((p) => !type || p.project_type === type)
        .map((p) => ({ project_id: p.id, slug: p.slug, title: p.title, description: p.description, categories: [], display_categories: [], project_type: p.project_type, downloads: p.downloads, icon_url: null, author: "walker", follows: p.followers, date_modified: "2024-05-01T00:00:00Z", client_side: "required", server_side: "optional" }));
      return send(200, { hits, offset: 0, limit: 20, total_hits: hits.length });
    }
    if (path.startsWith("/tag/")) return send(200, []);
    if (path === "/projects") {
      const ids = JSON.parse(url.searchParams.get("ids") ?? "[]");
      return send(200, ids.map((id) => projects.get(id)).filter(Boolean));
    }
    let m = /^\/project\/([^/]+)\/version$/.exec(path);
    if (m) return send(200, [...versions.values()].filter((v) => v.project_id === decodeURIComponent(m[1])));
    m = /^\/project\/([^/]+)$/.exec(path);
    if (m) return projects.has(decodeURIComponent(m[1])) ? send(200, projects.get(decodeURIComponent(m[1]))) : send(404, { error: "not found" });
    m = /^\/version\/([^/]+)$/.exec(path);
    if (m) return versions.has(decodeURIComponent(m[1])) ? send(200, versions.get(decodeURIComponent(m[1]))) : send(404, { error: "not found" });
    return send(404, { error: "not found" });
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const port = server.address().port;
  origin = `http://127.0.0.1:${port}`;

  const { mod, library, datapack } = CATALOGUE;
  projects.set(mod.id, project(mod.id, mod.title, "mod", ["fabric"]));
  projects.set(library.id, project(library.id, library.title, "mod", ["fabric"]));
  projects.set(datapack.id, project(datapack.id, datapack.title, "datapack", ["datapack"]));
  versions.set("LIB140", version(library.id, "LIB140", "1.4.0", library.file, Buffer.from("lumen library classes"), ["fabric"]));
  versions.set("LUM210", version(mod.id, "LUM210", "2.1.0", mod.file, Buffer.from("lumen lights classes"), ["fabric"], [library.id]));
  const pack = storedZip([
    ["pack.mcmeta", JSON.stringify({ pack: { pack_format: 15, description: "Sky Islands" } })],
    ["data/sky/functions/load.mcfunction", "say islands"],
  ]);
  versions.set("SKY10", version(datapack.id, "SKY10", "1.0", datapack.file, pack, ["datapack"]));

  return {
    /** The settings that send the launcher's Modrinth API and file CDN here. */
    config: { modrinth_api_base: `${origin}/v2`, modrinth_cdn_host: `127.0.0.1:${port}` },
    origin,
    /** Serves `bytes` at `path` on this CDN; answers the file's address. */
    serve: (path, bytes) => (files.set(path, bytes), `${origin}${path}`),
    /** The CDN answers the file of this name (or the API this path) with `fault`; null: as before. */
    fault: (file, fault) => (fault === null ? faults.delete(file) : faults.set(file, fault)),
    close: () => new Promise((ok) => (server.closeAllConnections?.(), server.close(() => ok()))),
  };
}
