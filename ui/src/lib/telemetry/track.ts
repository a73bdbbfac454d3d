import { api } from "../bridge/api";
import type { Json } from "../bridge/types";

/** Records one usage event; nothing waits for it and its failure is ignored. */
export function track(name: string, data: { [key: string]: Json } = {}): void {
  void api.trackEvent(name, data).catch(() => {});
}
