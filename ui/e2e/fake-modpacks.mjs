// Loopback stand-ins for the remote modpack road of the browser walk: the maker's modpack
// catalogue (the game-server API, TOLVA_GS_URL), a Modrinth API that knows nothing, and the
// mirror from which the catalogue's archive downloads under its store path. Joins the fakes of
// fake-services.mjs: rewrites their test configuration and wraps their control and close.
import { createHash } from "node:crypto";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer, request } from "node:http";
import { join } from "node:path";
import { FIXTURE_VERSION, tampered } from "./fake-services.mjs";

const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");

// The maker's download host as the walk's launcher knows it (a name that never resolves).
export const PACK_HOST = "dl.packs.invalid";
export const PACK_NAME = "Skyblock Plus";
export const PACK_WELCOME = "Welcome to Skyblock Plus";
// The archive's file name, as the catalogue's release gives it.
export const PACK_FILE = "skyblock-plus-1.2.0.mrpack";

/** A vanilla pack of the fixture version whose only content is an override. */
function buildPack(dir) {
  const root = join(dir, "pack");
  mkdirSync(join(root, "overrides/config"), { recursive: true });
  writeFileSync(
    join(root, "modrinth.index.json"),
    JSON.stringify({ formatVersion: 1, game: "minecraft", versionId: "1.2.0", name: PACK_NAME, summary: "Islands in the sky", files: [], dependencies: { minecraft: FIXTURE_VERSION } }),
  );
  writeFileSync(join(root, "overrides/config/welcome.txt"), `${PACK_WELCOME}\n`);
  const out = join(dir, PACK_FILE);
  execFileSync("zip", ["-q", "-r", "-X", out, "modrinth.index.json", "overrides"], { cwd: root });
  return readFileSync(out);
}

export async function addModpackServices(services, workDir) {
  mkdirSync(workDir, { recursive: true });
  const archive = buildPack(workDir);
  const filename = PACK_FILE;
  const archiveUrl = `https://${PACK_HOST}/modpacks/${filename}`;
  const mirrorPath = `/mirror/tolva-packs/modpacks/${filename}`;
  const held = [];
  // archiveStatus: a status the mirror answers for the archive instead; archiveUrl: the address
  // the catalogue names instead of the real one; archiveBytes: "short" (its last bytes cut off,
  // as a file the host stored half of) or "tamper" (one byte changed) instead of the archive.
  const control = { archiveFree: true, archiveStatus: null, archiveUrl: null, archiveBytes: null };
  // Files the mirror holds besides the archive: path -> {bytes, cut}; a cut one's connection drops
  // half-way through its body, as a host that went away mid-download.
  const mirrored = new Map();
  // The game-server API of the other walks stays reachable behind the catalogue.
  const gameServer = services.gsUrl ? new URL(services.gsUrl) : null;
  const server = await new Promise((ok) => {
    const s = createServer((req, res) => {
      services.seen.push(`modpacks ${req.method} ${req.url}`);
      const send = () => {
        const bytes = control.archiveBytes === "short" ? archive.subarray(0, archive.length - 100) : control.archiveBytes === "tamper" ? tampered(archive) : archive;
        res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": bytes.length });
        res.end(bytes);
      };
      if (req.url === "/gs/launcher/modpacks") {
        res.writeHead(200, { "Content-Type": "application/json" });
        return res.end(JSON.stringify({ data: [catalogue()] }));
      }
      if (req.url === mirrorPath && control.archiveStatus) {
        res.writeHead(control.archiveStatus, { "Content-Type": "application/json" });
        return res.end('{"error":"refused"}');
      }
      if (req.url === mirrorPath) return control.archiveFree ? send() : held.push(send);
      const file = mirrored.get(req.url);
      if (file) {
        res.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": file.bytes.length });
        if (!file.cut) return res.end(file.bytes);
        return res.write(file.bytes.subarray(0, file.bytes.length >> 1), () => res.destroy());
      }
      if (gameServer && req.url.startsWith("/gs/")) {
        const forwarded = request(
          { host: gameServer.hostname, port: gameServer.port, method: req.method, path: req.url.slice(3), headers: req.headers },
          (answer) => {
            res.writeHead(answer.statusCode, answer.headers);
            answer.pipe(res);
          },
        );
        forwarded.on("error", () => res.destroy());
        return req.pipe(forwarded);
      }
      res.writeHead(404, { "Content-Type": "application/json" });
      res.end('{"error":"not found"}');
    });
    s.listen(0, "127.0.0.1", () => ok(s));
  });
  const base = `http://127.0.0.1:${server.address().port}`;
  const catalogue = () => ({
    id: 7,
    slug: "skyblock-plus",
    name: PACK_NAME,
    summary: "Islands in the sky, with every mod included.",
    description: "A **calm** survival pack.",
    iconUrl: null,
    coverUrl: null,
    authors: ["Tolva"],
    categories: ["adventure"],
    upstream: null,
    releases: [
      {
        id: 11,
        version: "1.2.0",
        changelog: "First public release.",
        archiveUrl: control.archiveUrl ?? archiveUrl,
        archiveFilename: filename,
        archiveSha1: sha1(archive),
        archiveSize: archive.length,
        minecraftVersion: FIXTURE_VERSION,
        loader: "vanilla",
        loaderVersion: null,
        embeddedFiles: 1,
        unpackedSize: 64,
        minimumMemory: 2048,
      },
    ],
  });

  const config = JSON.parse(readFileSync(services.configPath, "utf8"));
  Object.assign(config, { game_server_base: `${base}/gs`, modrinth_api_base: `${base}/modrinth`, maker_download_host: PACK_HOST, mirror_bases: [`${base}/mirror`] });
  writeFileSync(services.configPath, JSON.stringify(config, null, 2));

  const control0 = services.control.bind(services);
  const close0 = services.close;
  return Object.assign(services, {
    gsUrl: `${base}/gs`,
    pack: { name: PACK_NAME, welcome: PACK_WELCOME, size: archive.length, bytes: archive },
    control(path, body) {
      if (path === "hold-pack") control.archiveFree = false;
      else if (path === "release-pack") {
        control.archiveFree = true;
        for (const send of held.splice(0)) send();
      } else if (path === "mirror-file") {
        // {path} under the mirror, {bytes} it holds, {cut}: dropped half-way; no bytes: gone.
        if (body?.bytes) mirrored.set(`/mirror/${body.path}`, { bytes: body.bytes, cut: Boolean(body.cut) });
        else mirrored.delete(`/mirror/${body?.path}`);
      } else if (path === "pack-fault") {
        // {status} the mirror answers for the archive, {url} the catalogue names, {bytes} the
        // archive's bytes are ("short", "tamper"); {} undoes them.
        control.archiveStatus = body?.status ?? null;
        control.archiveUrl = body?.url ?? null;
        control.archiveBytes = body?.bytes ?? null;
      } else return control0(path, body);
      return Promise.resolve();
    },
    close: () => (held.splice(0), Promise.all([close0(), new Promise((ok) => (server.closeAllConnections?.(), server.close(() => ok())))])),
  });
}
