// The shell's own operations, sent through the same invoke under names prefixed "plugin:".
// The list of names is in README.md beside this file.
import { hostKind, invoke, listen } from "./host-select";
import type { Unlisten } from "./host";

export const PLUGIN = {
  windowMinimize: "plugin:window|minimize",
  windowToggleMaximize: "plugin:window|toggle_maximize",
  windowIsMaximized: "plugin:window|is_maximized",
  windowClose: "plugin:window|close",
  windowStartDragging: "plugin:window|start_dragging",
  dialogOpen: "plugin:dialog|open",
  updaterCheck: "plugin:updater|check",
  updaterDownloadAndInstall: "plugin:updater|download_and_install",
  processRestart: "plugin:process|restart",
} as const;

/** Events the shell itself raises (besides the back end's six). */
export const SHELL_EVENTS = {
  updaterProgress: "updater:progress",
  dragDrop: "window:drag-drop",
} as const;

/** The window controls are shown only inside a shell. */
export function insideShell(): boolean {
  return hostKind() !== "none";
}

export const windowApi = {
  minimize: () => invoke(PLUGIN.windowMinimize).then(() => undefined),
  toggleMaximize: () => invoke(PLUGIN.windowToggleMaximize).then(() => undefined),
  isMaximized: () => invoke(PLUGIN.windowIsMaximized).then((v) => v === true),
  close: () => invoke(PLUGIN.windowClose).then(() => undefined),
  startDragging: () => invoke(PLUGIN.windowStartDragging).then(() => undefined),
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}

/** The file dialog: chosen paths, or null when it was closed without a choice. */
export async function openFileDialog(options: { multiple?: boolean; directory?: boolean; filters?: DialogFilter[]; title?: string }) {
  const reply = await invoke(PLUGIN.dialogOpen, {
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
    title: options.title ?? null,
  });
  if (reply === null || reply === undefined) return null;
  return Array.isArray(reply) ? reply.map(String) : [String(reply)];
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export type UpdaterProgress =
  | { event: "started"; contentLength: number | null }
  | { event: "progress"; chunkLength: number }
  | { event: "finished" };

export const updater = {
  check: async (): Promise<UpdateInfo | null> => ((await invoke(PLUGIN.updaterCheck)) as UpdateInfo | null) ?? null,
  async downloadAndInstall(onProgress: (progress: UpdaterProgress) => void): Promise<void> {
    const off = await listen(SHELL_EVENTS.updaterProgress, (p) => onProgress(p as UpdaterProgress));
    try {
      await invoke(PLUGIN.updaterDownloadAndInstall);
    } finally {
      off();
    }
  },
};

export const processApi = {
  restart: () => invoke(PLUGIN.processRestart).then(() => undefined),
};

export interface DragDropEvent {
  type: "enter" | "over" | "leave" | "drop";
  paths: string[];
}

export function onDragDrop(callback: (event: DragDropEvent) => void): Promise<Unlisten> {
  return listen(SHELL_EVENTS.dragDrop, (p) => callback(p as DragDropEvent));
}
