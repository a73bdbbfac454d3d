// Status answers of servers (recent servers, hosted servers), shared by every list for the
// life of the page so two lists showing one server ask once.
const FRESH_MS = 60_000;
const RETRY_MS = 15_000;
const MAX_ENTRIES = 40;

interface Entry {
  expires: number;
  result: Promise<unknown>;
}

const cache = new Map<string, Entry>();

export function clearStatusCache(): void {
  cache.clear();
}

/** A fresh answer for the key, or a new query; a failed query gives null and is retried after 15 s at the earliest. */
export function cachedStatusQuery<T>(key: string, query: () => Promise<T>, now: () => number = Date.now): Promise<T | null> {
  const found = cache.get(key);
  if (found && found.expires > now()) return found.result as Promise<T | null>;
  const entry: Entry = { expires: now() + FRESH_MS, result: Promise.resolve(null) };
  entry.result = query().then(
    (value) => value,
    () => {
      entry.expires = now() + RETRY_MS;
      return null;
    },
  );
  cache.delete(key);
  cache.set(key, entry);
  while (cache.size > MAX_ENTRIES) {
    const oldest = cache.keys().next().value as string;
    cache.delete(oldest);
  }
  return entry.result as Promise<T | null>;
}
