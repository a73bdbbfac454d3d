export const MAX_LOG_LINES = 801;

/** Appends one game output line, keeping the newest 801. */
export function appendLogLine(lines: string[], line: string): string[] {
  const next = lines.length >= MAX_LOG_LINES ? lines.slice(lines.length - (MAX_LOG_LINES - 1)) : lines.slice();
  next.push(line);
  return next;
}
