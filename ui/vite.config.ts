import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = import.meta.dirname;

// Build settings shared with the C++ build: {maker_domain} is filled in the same way
// (TOLVA_MAKER_DOMAIN, default "tolva.app").
function buildSettings(): Record<string, unknown> {
  const file = resolve(here, "../app/build-settings.json");
  if (!existsSync(file)) return {};
  const domain = process.env.TOLVA_MAKER_DOMAIN || "tolva.app";
  return JSON.parse(readFileSync(file, "utf8").replaceAll("{maker_domain}", domain)) as Record<string, unknown>;
}

const settings = buildSettings();

// The crash-report record; an empty address keeps the page's reporting off.
function crashReportSetting(): { dsn: string; organization: string; project: string } {
  const r = (settings.crash_report_config ?? {}) as Record<string, unknown>;
  return {
    dsn: typeof r.dsn === "string" ? r.dsn : "",
    organization: typeof r.organization === "string" ? r.organization : "tolva",
    project: typeof r.project === "string" ? r.project : "tolva-launcher",
  };
}

const accountSite = typeof settings.account_site_base === "string" ? settings.account_site_base : "";
const downloadSite = typeof settings.maker_download_base === "string" ? settings.maker_download_base : "";
const minecraftServices = typeof settings.minecraft_services_base === "string" ? settings.minecraft_services_base : "https://api.minecraftservices.com";

export default defineConfig({
  root: here,
  base: "/",
  plugins: [react(), tailwindcss()],
  define: {
    __TOLVA_CRASH_REPORT__: JSON.stringify(crashReportSetting()),
    __TOLVA_ACCOUNT_SITE__: JSON.stringify(accountSite),
    __TOLVA_MINECRAFT_SERVICES__: JSON.stringify(minecraftServices),
    __TOLVA_DOWNLOAD_SITE__: JSON.stringify(downloadSite),
  },
  server: { port: 1420, strictPort: true, host: "127.0.0.1" },
  build: {
    outDir: resolve(here, "../dist"),
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    sourcemap: false,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      input: {
        main: resolve(here, "index.html"),
        splash: resolve(here, "splash.html"),
      },
      output: {
        entryFileNames: "assets/[name]-[hash].js",
        chunkFileNames: "assets/[name]-[hash].js",
        assetFileNames: "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    globals: true,
    restoreMocks: true,
    // A bound for a hung test only. Dialog tests walk a whole form through jsdom's
    // accessibility tree; on a machine kept busy by other work one can take tens of seconds.
    testTimeout: 120000,
    hookTimeout: 120000,
    // Plain modules are tested in Node, which starts at once; only components get a DOM.
    // A module test that needs one says so in its first line: `// @vitest-environment jsdom`.
    projects: [
      {
        extends: true,
        test: { name: "modules", environment: "node", include: ["src/**/*.test.ts", "scripts/**/*.test.mjs"] },
      },
      {
        extends: true,
        test: {
          name: "components",
          environment: "jsdom",
          include: ["src/**/*.test.tsx"],
          setupFiles: [resolve(here, "src/test/setup.ts")],
        },
      },
    ],
  },
});
