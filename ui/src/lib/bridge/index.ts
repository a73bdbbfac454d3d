export { api, newReviewId, type Api } from "./api";
export { callCommand, callTracked, setOperationTracker, OPERATION_COMMANDS, type OperationTracker, type TrackedCommand } from "./call";
export { events, subscribeWhileMounted } from "./events";
export { insideShell, windowApi, openFileDialog, updater, processApi, onDragDrop } from "./shell";
export type * from "./types";
