import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { Direction } from "radix-ui";
import "./index.css";
import { trackOperationsAsTasks } from "./downloads/operations";
import { downloadTasks } from "./downloads/store";
import { directionOf, initI18n, useLanguage } from "./i18n";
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
  await initI18n();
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
