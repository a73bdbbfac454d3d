import { describe, expect, it } from "vitest";
import appConfig from "../../../app/app.json?raw";
import { imageSource } from "./imageSource";

// The window's content policy (desktop and headless page alike) as the back end writes it.
const policy = JSON.parse(appConfig).security.content_security_policy;
const imageSchemes: string[] = policy["img-src"].filter((source: string) => source.endsWith(":"));

describe("imageSource", () => {
  it.each([
    ["https://cdn.modrinth.com/data/AANobbMI/icon.png", "https://cdn.modrinth.com/data/AANobbMI/icon.png"],
    ["http://example.test/a.png", "http://example.test/a.png"],
    ["HTTPS://CDN.EXAMPLE/A.PNG", "HTTPS://CDN.EXAMPLE/A.PNG"],
    ["data:image/png;base64,iVBORw0KGgo=", "data:image/png;base64,iVBORw0KGgo="],
    ["javascript:alert(1)", undefined],
    [" JavaScript:alert(1)", undefined],
    ["data:text/html;base64,PHNjcmlwdD4=", undefined],
    ["file:///etc/passwd", undefined],
    ["/assets/icon.png", undefined],
    ["", undefined],
    [null, undefined],
    [42, undefined],
  ])("%j gives %j", (given, want) => expect(imageSource(given)).toBe(want));
});

describe("the image policy", () => {
  // Every address the helper lets reach an <img> is one the policy loads: one it blocked would
  // show a broken image where the helper promised a picture.
  it.each(["https://cdn.example/a.png", "http://example.test/a.png", "HTTP://EXAMPLE.TEST/A.PNG", "data:image/png;base64,iVBORw0KGgo="])(
    "loads %s",
    (url) => {
      const source = imageSource(url);
      expect(source).toBe(url);
      expect(imageSchemes).toContain(new URL(source!).protocol);
    },
  );
});
