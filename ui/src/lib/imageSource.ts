/**
 * The one gate for an image address that comes from a service or a file (an icon, a banner, a
 * gallery picture, a Markdown image): only an `https:`, `http:` or `data:image/…` address reaches
 * an image's source. Anything else (a `javascript:` address, a `file:` path, a relative one, a
 * value that is not text) gives none, so the picture's own fallback shows instead.
 */
export function imageSource(url: unknown): string | undefined {
  if (typeof url !== "string") return undefined;
  const text = url.trim();
  if (/^data:image\//i.test(text)) return text;
  try {
    const { protocol } = new URL(text);
    return protocol === "https:" || protocol === "http:" ? text : undefined;
  } catch {
    return undefined;
  }
}
