import { describe, expect, it } from "vitest";
import { createSerialSaver } from "./settingsSaver";

describe("serial saves", () => {
  it("keeps one save in flight and lets the latest waiting record win", async () => {
    const sent: number[] = [];
    const pending: Array<{ ok: () => void; fail: (e: unknown) => void }> = [];
    const saver = createSerialSaver((r: number) => {
      sent.push(r);
      return new Promise<void>((ok, fail) => pending.push({ ok, fail }));
    });
    const outcomes: string[] = [];
    const track = (p: Promise<void>, name: string) => p.then(() => outcomes.push(`${name} ok`), (e) => outcomes.push(`${name} ${e}`));
    const first = track(saver(1), "1");
    const second = track(saver(2), "2");
    const third = track(saver(3), "3");
    expect(sent).toEqual([1]);
    pending[0]!.ok();
    await first;
    await Promise.resolve();
    expect(sent).toEqual([1, 3]);
    pending[1]!.fail("writing settings.json: disk full");
    await Promise.all([second, third]);
    expect(outcomes).toEqual(["1 ok", "2 writing settings.json: disk full", "3 writing settings.json: disk full"]);
    const fourth = track(saver(4), "4");
    expect(sent).toEqual([1, 3, 4]);
    pending[2]!.ok();
    await fourth;
    expect(outcomes[3]).toBe("4 ok");
  });
});
