import "@testing-library/jest-dom/vitest";
import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { trackOperationsAsTasks } from "../downloads/operations";

// findBy… and waitFor wait for what a test needs; their limit only bounds a page that never
// gets there, so it is far beyond what a busy machine takes (the library's own is 1 s).
configure({ asyncUtilTimeout: 30000 });

// As at the page's start (main.tsx): the bridge's tracked calls become download tasks.
trackOperationsAsTasks();

afterEach(() => {
  cleanup();
  if (typeof localStorage !== "undefined") localStorage.clear();
});

// jsdom lacks what the list boxes and sliders measure and capture with.
if (typeof window !== "undefined") {
  const proto = window.HTMLElement.prototype as unknown as Record<string, unknown>;
  proto.hasPointerCapture ??= () => false;
  proto.releasePointerCapture ??= () => {};
  proto.setPointerCapture ??= () => {};
  proto.scrollIntoView ??= () => {};
  (globalThis as Record<string, unknown>).ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
