// A loopback stand-in for the maker's game-server API (TOLVA_GS_URL) in the browser walk: one
// hosted server of the signed-in account with its live figures, power, the client mods it
// requires (served from a loopback stand-in for the Modrinth file host), and share links that
// are created, listed, resolved without a token and revoked. Every request is logged.
import { createHash } from "node:crypto";
import { json, listen, readBody } from "./fake-services.mjs";

const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");

/** `token`: the bearer token the account service hands out. `joinAddress`: where the server listens. */
export async function startFakeGameServer({ token, joinAddress = "127.0.0.1:25565" }) {
  const seen = [];
  const mod = Buffer.from("server-required client mod");
  const cdn = await listen((req, res) => {
    seen.push(`cdn ${req.method} ${req.url}`);
    if (req.url !== "/data/P1/versions/V1/server-mod.jar") return json(res, 404, { error: "not found" });
    res.writeHead(200, { "Content-Type": "application/java-archive", "Content-Length": mod.length });
    res.end(mod);
  });
  const cdnBase = `http://127.0.0.1:${cdn.address().port}`;
  const content = {
    revision: "a".repeat(64),
    status: "ready",
    loader: null,
    files: [{ projectId: "P1", versionId: "V1", filename: "server-mod.jar", sha1: sha1(mod), size: mod.length, url: `${cdnBase}/data/P1/versions/V1/server-mod.jar`, loader: "fabric", kind: "mod" }],
    gaps: [],
  };
  // revoked: codes of links their owner withdrew, which the service answers with 410 Gone (a
  // code it never knew is 404).
  const state = { current: "running", links: [], public: new Map(), revoked: new Set(), next: 1, signals: [] };
  const server42 = {
    id: 42,
    name: "Survival",
    status: "ACTIVE",
    pelicanIdentifier: "pel-42",
    game: { name: "Minecraft", mapEdition: "java" },
    plan: { title: "Small", memory: 4096, disk: 10240, cpu: 200 },
  };
  const addLink = (kind, fields, preview) => {
    const code = `SHARE${String(state.next).padStart(3, "0")}`;
    const link = { id: state.next++, kind, url: `https://play.test/${kind === "server" ? "j" : "i"}/${code}`, expiresAt: "2030-01-01T00:00:00Z", createdAt: "2026-01-01T00:00:00Z", ...fields };
    state.links.push(link);
    state.public.set(code, { kind, expiresAt: link.expiresAt, ...preview });
    return { code, link };
  };
  const serverLink = addLink(
    "server",
    { title: "Survival" },
    { title: "Survival", server: { id: 42, name: "Survival", status: "ACTIVE", address: joinAddress, loader: null, clientPack: null, clientPackStatus: "none", clientContent: content } },
  );

  const api = await listen(async (req, res) => {
    const body = await readBody(req);
    const url = new URL(req.url, "http://127.0.0.1");
    const target = `${req.method} ${url.pathname}${url.search}`;
    seen.push(`gs ${target}`);
    if (url.pathname.startsWith("/launcher/share-links/")) {
      const code = url.pathname.slice("/launcher/share-links/".length);
      const found = state.public.get(code);
      if (found) return json(res, 200, found);
      return state.revoked.has(code) ? json(res, 410, { error: "revoked" }) : json(res, 404, { error: "not found" });
    }
    if (req.headers.authorization !== `Bearer ${token}`) return json(res, 401, { error: "unauthorized" });
    const resources = () => ({
      current_state: state.current,
      is_suspended: false,
      resources: state.current === "running" ? { memory_bytes: 1610612736, memory_limit_bytes: 4294967296, cpu_absolute: 37.5, disk_bytes: 3221225472, uptime: 3725000 } : { disk_bytes: 3221225472 },
    });
    switch (target) {
      case "GET /servers?limit=100":
        return json(res, 200, [server42]);
      case "GET /servers/42/network":
        return json(res, 200, [{ attributes: { ip: joinAddress.split(":")[0], port: Number(joinAddress.split(":")[1]), is_default: true } }]);
      case "GET /servers/42/resources":
        return json(res, 200, resources());
      case "GET /servers/42/client-requirement":
        return json(res, 200, { status: "none" });
      case "GET /servers/42/client-profile?active=1":
        return json(res, 404, { error: "none" });
      case "GET /servers/42/client-content":
        return json(res, 200, content);
      case "GET /servers/42/query":
        return json(res, 200, state.current === "running" ? { online: true, version: "Paper t-1.0", motd: "\u00a7aWelcome  to \u00a7lSurvival", players: { online: 3, max: 20 } } : { online: false });
      case "GET /servers/42/startup":
        return json(res, 200, [{ env_variable: "MINECRAFT_VERSION", server_value: "t-1.0" }]);
      case "GET /servers/42/subdomain":
        return json(res, 404, { error: "none" });
      case "POST /servers/42/power": {
        // A walk may make the service refuse power requests with a status of its choice.
        if (state.powerStatus) return json(res, state.powerStatus, { error: "refused" });
        const signal = JSON.parse(body || "{}").signal;
        state.signals.push(signal);
        state.current = signal === "stop" || signal === "kill" ? "offline" : "running";
        return json(res, 204);
      }
      case "GET /share-links":
        return json(res, 200, state.links);
      case "POST /launcher/instance-share-links": {
        const sent = JSON.parse(body || "{}");
        const { link } = addLink(
          "instance",
          { title: sent.instanceName, instanceName: sent.instanceName, projectId: sent.projectId, versionId: sent.versionId, minecraftVersion: sent.minecraftVersion, loader: sent.loader },
          { title: sent.instanceName, instanceName: sent.instanceName, modpack: { projectId: sent.projectId, versionId: sent.versionId, minecraftVersion: sent.minecraftVersion, loader: sent.loader } },
        );
        return json(res, 201, link);
      }
      default:
        if (req.method === "DELETE" && url.pathname.startsWith("/share-links/")) {
          const link = state.links.find((l) => String(l.id) === url.pathname.slice("/share-links/".length));
          if (!link) return json(res, 404, { error: "none" });
          link.revokedAt = "2026-06-01T00:00:00Z";
          const code = link.url.slice(link.url.lastIndexOf("/") + 1);
          state.public.delete(code);
          state.revoked.add(code);
          return json(res, 204);
        }
        return json(res, 404, { error: "not found" });
    }
  });
  return {
    url: `http://127.0.0.1:${api.address().port}`,
    cdnBase,
    cdnHost: `127.0.0.1:${cdn.address().port}`,
    serverShareCode: serverLink.code,
    content,
    state,
    seen,
    close: () => Promise.all([api, cdn].map((s) => new Promise((ok) => (s.closeAllConnections?.(), s.close(() => ok()))))),
  };
}
