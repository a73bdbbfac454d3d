export { api, newReviewId, type Api } from "./api";
export { callCommand, callTracked, taskForCommand, OPERATION_COMMANDS } from "./call";
export { events, subscribeWhileMounted } from "./events";
export { insideShell, windowApi, openFileDialog, updater, processApi, onDragDrop } from "./shell";
export type * from "./types";
