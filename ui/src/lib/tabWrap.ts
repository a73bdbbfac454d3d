// The page is the whole window: Tab from its last control goes round to its first (and Shift+Tab
// from the first to the last) instead of stopping on the document's body, where nothing shows
// focus. A modal dialog keeps its own loop: its handler runs first and marks the key as handled.

const TABBABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type=hidden])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "summary",
  "[tabindex]",
  '[contenteditable="true"]',
].join(",");

function shown(element: HTMLElement): boolean {
  if (element.closest("[hidden], [inert], [aria-hidden=true]")) return false;
  return typeof element.checkVisibility === "function" ? element.checkVisibility({ visibilityProperty: true }) : true;
}

/** The elements Tab stops on, in document order (positive tab indexes are not used by this page). */
export function tabStops(root: ParentNode): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter((e) => e.tabIndex >= 0 && shown(e));
}

/** Moves the focus round at either end; true when it did (the key is then handled). */
export function wrapTab(event: KeyboardEvent, doc: Document = document): boolean {
  if (event.key !== "Tab" || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return false;
  const stops = tabStops(doc.body);
  if (stops.length === 0) return false;
  const active = doc.activeElement;
  const next = event.shiftKey
    ? active === stops[0] || active === doc.body || active === null
      ? stops[stops.length - 1]
      : null
    : active === stops[stops.length - 1]
      ? stops[0]
      : null;
  if (!next) return false;
  event.preventDefault();
  next.focus();
  return true;
}

/** Wraps Tab for the whole page; returns the undo. */
export function installTabWrap(win: Window = window): () => void {
  const onKey = (event: KeyboardEvent) => void wrapTab(event, win.document);
  win.addEventListener("keydown", onKey);
  return () => win.removeEventListener("keydown", onKey);
}
