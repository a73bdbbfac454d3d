/**
 * Serialises saves of one record: at most one save is in flight, and a record handed in
 * meanwhile waits; a later one replaces it, so the latest record is the one that lands.
 * Each call settles with the outcome of the save that carried its record or a later one.
 */
export function createSerialSaver<T>(save: (record: T) => Promise<unknown>) {
  let inFlight = false;
  let waiting: { record: T; settle: Array<{ ok: () => void; fail: (e: unknown) => void }> } | null = null;

  const run = (record: T, settle: Array<{ ok: () => void; fail: (e: unknown) => void }>) => {
    inFlight = true;
    save(record).then(
      () => settle.forEach((s) => s.ok()),
      (error) => settle.forEach((s) => s.fail(error)),
    ).finally(() => {
      inFlight = false;
      const next = waiting;
      waiting = null;
      if (next) run(next.record, next.settle);
    });
  };

  return (record: T): Promise<void> =>
    new Promise<void>((ok, fail) => {
      if (!inFlight) return run(record, [{ ok, fail }]);
      waiting = { record, settle: [...(waiting?.settle ?? []), { ok, fail }] };
    });
}
