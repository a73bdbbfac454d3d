import { isSessionExpired } from "./classify";
import { asFailure } from "./failures";

const subscribers = new Set<() => void>();

/** Adds a callback for the maker session's expiry; gives the function that removes it. */
export function onSessionExpired(callback: () => void): () => void {
  const entry = () => callback();
  subscribers.add(entry);
  return () => {
    subscribers.delete(entry);
  };
}

export function notifySessionExpired(failure: unknown): void {
  if (!isSessionExpired(asFailure(failure))) return;
  for (const subscriber of [...subscribers]) subscriber();
}
