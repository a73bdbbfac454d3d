export const MAX_LOG_LINES = 801;

/** One line of the game's output, numbered in the order it came (its row key). */
export interface LogLine {
  id: number;
  text: string;
}

/** The newest lines, and the number the next line gets. */
export interface GameLog {
  lines: LogLine[];
  next: number;
}

export const EMPTY_LOG: GameLog = { lines: [], next: 0 };

/**
 * Appends a batch of lines in one copy, keeping the newest 801. `dropped` lines came before the
 * batch and were never kept; they are only counted.
 */
export function appendLogLines(log: GameLog, texts: readonly string[], dropped = 0): GameLog {
  if (texts.length === 0 && dropped === 0) return log;
  const first = log.next + dropped;
  // Lines that would fall out of the 801 at once are only counted too.
  const skipped = Math.max(0, texts.length - MAX_LOG_LINES);
  const kept = Math.min(log.lines.length, MAX_LOG_LINES - (texts.length - skipped));
  const lines = log.lines.slice(log.lines.length - kept);
  texts.forEach((text, i) => {
    if (i >= skipped) lines.push({ id: first + i, text });
  });
  return { lines, next: first + texts.length };
}

/** Empties the log; numbering goes on, so no row key is ever reused. */
export function clearedLog(log: GameLog): GameLog {
  return { lines: [], next: log.next };
}

export interface FrameClock {
  request: (callback: () => void) => number;
  cancel: (handle: number) => void;
}

const animationFrames: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/** The most lines one frame adds to the panel: a burst fills it over a few frames, not in one long one. */
export const LOG_LINES_PER_FRAME = 200;

/**
 * Gathers the game's lines as they arrive and hands them on once per animation frame, at most
 * LOG_LINES_PER_FRAME at a time, so a burst of thousands costs a few short updates of the page,
 * not one per line. Lines that the 801 kept would push out before they are shown are only
 * counted (`dropped`), also while no frame comes (a hidden window).
 */
export function createLogBatcher(flush: (texts: string[], dropped: number) => void, clock: FrameClock = animationFrames) {
  let pending: string[] = [];
  let dropped = 0;
  let frame: number | null = null;
  const trim = () => {
    const excess = pending.length - MAX_LOG_LINES;
    if (excess > 0) {
      pending = pending.slice(excess);
      dropped += excess;
    }
  };
  const run = () => {
    frame = null;
    trim();
    const texts = pending.slice(0, LOG_LINES_PER_FRAME);
    pending = pending.slice(texts.length);
    const lost = dropped;
    dropped = 0;
    flush(texts, lost);
    if (pending.length > 0) frame = clock.request(run);
  };
  return {
    push(text: string) {
      pending.push(text);
      // Trimmed now and then, not at every line, so a long burst stays linear.
      if (pending.length > 2 * MAX_LOG_LINES) trim();
      if (frame === null) frame = clock.request(run);
    },
    dispose() {
      if (frame !== null) clock.cancel(frame);
      frame = null;
      pending = [];
      dropped = 0;
    },
  };
}
