import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Direction } from "radix-ui";
import "./index.css";
import { trackOperationsAsTasks } from "./downloads/operations";
import { downloadTasks } from "./downloads/store";
import i18next from "i18next";
import { directionOf, initI18n, rememberLanguage, storedLanguage, useLanguage } from "./i18n";
import { initCrashReporting } from "./lib/telemetry/crash";
import { App } from "./shell/App";
import { CrashBoundary } from "./shell/CrashScreen";

function Root() {
  const { language } = useLanguage();
  return (
    <Direction.Provider dir={directionOf(language)}>
      <App />
    </Direction.Provider>
  );
}

async function start() {
  downloadTasks.load();
  trackOperationsAsTasks();
  const language = storedLanguage();
  await initI18n(i18next, language);
  // A choice made before the back end kept one reaches it once.
  void rememberLanguage(language).catch(() => undefined);
  initCrashReporting();
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <CrashBoundary>
        <Root />
      </CrashBoundary>
    </StrictMode>,
  );
}

void start();
