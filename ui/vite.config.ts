import { existsSync, readFileSync } from "node:fs";
import { resolve } from "node:path";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const here = import.meta.dirname;

// The crash-report record of the build settings (an empty address keeps the page's reporting off).
function crashReportSetting(): { dsn: string; organization: string; project: string } {
  const fallback = { dsn: "", organization: "tolva", project: "tolva-launcher" };
  const file = resolve(here, "../app/build-settings.json");
  if (!existsSync(file)) return fallback;
  const settings = JSON.parse(readFileSync(file, "utf8")) as Record<string, unknown>;
  const record = settings.crash_report;
  if (!record || typeof record !== "object") return fallback;
  const r = record as Record<string, unknown>;
  return {
    dsn: typeof r.dsn === "string" ? r.dsn : "",
    organization: typeof r.organization === "string" ? r.organization : fallback.organization,
    project: typeof r.project === "string" ? r.project : fallback.project,
  };
}

// The C++ build embeds ../dist as it is, so the names below are the URL paths
// the shell serves: hashed files under /assets, the two pages at the root.
export default defineConfig({
  root: here,
  base: "/",
  plugins: [react(), tailwindcss()],
  define: { __TOLVA_CRASH_REPORT__: JSON.stringify(crashReportSetting()) },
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
    environment: "jsdom",
    globals: true,
    setupFiles: [resolve(here, "src/test/setup.ts")],
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    restoreMocks: true,
  },
});
