// A loopback stand-in for the NeoForge maven during the browser walk: one build's installer jar
// with its checksum file, and the library jar its one client step runs. The step's jar names a
// main class it does not hold, so `java` ends it with a failure, as a broken installer step would.
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { storedZip } from "./fake-modrinth.mjs";

const sha1 = (bytes) => createHash("sha1").update(bytes).digest("hex");

export const NEOFORGE_BUILD = "20.4.237";
/** The main class of the installer's step, as its failure names it. */
export const STEP_CLASS = "net.neoforged.walk.Patcher";
const STEP_LIBRARY = "net.neoforged.walk:patcher:1.0";

/** Starts the maven for instances of `game`; {origin, host, close()}. */
export async function startLoaderMaven(game) {
  const files = new Map();
  const stepJar = storedZip([["META-INF/MANIFEST.MF", `Manifest-Version: 1.0\r\nMain-Class: ${STEP_CLASS}\r\n\r\n`]]);
  const server = createServer((req, res) => {
    const bytes = files.get(req.url);
    if (!bytes) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return res.end("not found");
    }
    res.writeHead(200, { "Content-Type": "application/java-archive", "Content-Length": bytes.length });
    res.end(bytes);
  });
  await new Promise((ok) => server.listen(0, "127.0.0.1", ok));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const stepPath = "/releases/net/neoforged/walk/patcher/1.0/patcher-1.0.jar";
  files.set(stepPath, stepJar);
  const id = `${game}-neoforge-${NEOFORGE_BUILD}`;
  const profile = {
    version: id,
    minecraft: game,
    json: "/version.json",
    data: {},
    processors: [{ sides: ["client"], jar: STEP_LIBRARY, args: ["--side", "client"], outputs: {} }],
    libraries: [{ name: STEP_LIBRARY, downloads: { artifact: { path: stepPath.slice("/releases/".length), sha1: sha1(stepJar), size: stepJar.length, url: `${origin}${stepPath}` } } }],
  };
  const version = { id, inheritsFrom: game, mainClass: "cpw.mods.bootstraplauncher.BootstrapLauncher", libraries: [] };
  const installer = storedZip([
    ["install_profile.json", JSON.stringify(profile)],
    ["version.json", JSON.stringify(version)],
  ]);
  const installerPath = `/releases/net/neoforged/neoforge/${NEOFORGE_BUILD}/neoforge-${NEOFORGE_BUILD}-installer.jar`;
  files.set(installerPath, installer);
  files.set(`${installerPath}.sha1`, Buffer.from(sha1(installer)));

  return {
    origin,
    host: origin.replace("http://", ""),
    close: () => new Promise((ok) => (server.closeAllConnections?.(), server.close(() => ok()))),
  };
}
