import { describe, expect, it } from "vitest";
import { EMPTY_LOG, LOG_LINES_PER_FRAME, MAX_LOG_LINES, appendLogLines, clearedLog, createLogBatcher, type FrameClock } from "./gameLog";

/** Frames that run only when the test says so. */
function manualFrames() {
  const waiting = new Map<number, () => void>();
  let last = 0;
  const clock: FrameClock = {
    request: (callback) => {
      waiting.set(++last, callback);
      return last;
    },
    cancel: (handle) => void waiting.delete(handle),
  };
  const frame = () => {
    const due = [...waiting.values()];
    waiting.clear();
    for (const callback of due) callback();
  };
  return { clock, frame, waiting };
}

const texts = (from: number, count: number) => Array.from({ length: count }, (_, i) => `line ${from + i}`);

describe("game log lines", () => {
  it("appends a batch in one step with the same result as line by line", () => {
    const cases: [string, number, number][] = [
      ["a small batch after a few lines", 5, 3],
      ["a batch that pushes the oldest out", 700, 300],
      ["a batch larger than the cap", 10, 2000],
    ];
    for (const [what, before, batch] of cases) {
      let oneByOne = EMPTY_LOG;
      for (const text of texts(0, before + batch)) oneByOne = appendLogLines(oneByOne, [text]);
      const batched = appendLogLines(appendLogLines(EMPTY_LOG, texts(0, before)), texts(before, batch));
      expect(batched, what).toEqual(oneByOne);
      expect(batched.lines.length, what).toBe(Math.min(MAX_LOG_LINES, before + batch));
    }
  });

  it("counts lines dropped before a batch, so numbers stay unique after a clear too", () => {
    const log = appendLogLines(appendLogLines(EMPTY_LOG, ["a"]), ["b"], 5);
    expect(log.lines).toEqual([
      { id: 0, text: "a" },
      { id: 6, text: "b" },
    ]);
    expect(log.next).toBe(7);
    const cleared = clearedLog(log);
    expect(cleared.lines).toEqual([]);
    expect(appendLogLines(cleared, ["c"]).lines).toEqual([{ id: 7, text: "c" }]);
  });
});

describe("log batcher", () => {
  it("hands on every line once, in order, a frame's share at a time", () => {
    const frames = manualFrames();
    const batches: string[][] = [];
    const batcher = createLogBatcher((lines) => batches.push(lines), frames.clock);
    for (const text of texts(0, 500)) batcher.push(text);
    expect(batches).toEqual([]);
    expect(frames.waiting.size).toBe(1);
    frames.frame();
    expect(batches).toEqual([texts(0, LOG_LINES_PER_FRAME)]);
    frames.frame();
    frames.frame();
    expect(batches).toEqual([texts(0, 200), texts(200, 200), texts(400, 100)]);
    expect(frames.waiting.size).toBe(0);
    batcher.push("after");
    frames.frame();
    frames.frame();
    expect(batches.at(-1)).toEqual(["after"]);
    expect(batches).toHaveLength(4);
  });

  it("shows only the newest 801 of a burst, over a few frames, and counts the rest", () => {
    const frames = manualFrames();
    let log = EMPTY_LOG;
    let updates = 0;
    const batcher = createLogBatcher((lines, dropped) => {
      updates++;
      log = appendLogLines(log, lines, dropped);
    }, frames.clock);
    for (const text of texts(0, 20000)) batcher.push(text);
    while (frames.waiting.size > 0) frames.frame();
    expect(updates).toBe(Math.ceil(MAX_LOG_LINES / LOG_LINES_PER_FRAME));
    expect(log.lines).toHaveLength(MAX_LOG_LINES);
    expect(log.lines[0]).toEqual({ id: 19199, text: "line 19199" });
    expect(log.lines[800]).toEqual({ id: 19999, text: "line 19999" });
    expect(log.next).toBe(20000);
  });

  it("sends nothing once disposed", () => {
    const frames = manualFrames();
    const batches: string[][] = [];
    const batcher = createLogBatcher((lines) => batches.push(lines), frames.clock);
    batcher.push("late");
    batcher.dispose();
    frames.frame();
    expect(batches).toEqual([]);
    expect(frames.waiting.size).toBe(0);
  });
});
