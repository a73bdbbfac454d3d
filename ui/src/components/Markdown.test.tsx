import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { fakeHost } from "../test/host";
import { Markdown, MarkdownPlaceholder, openWebLink } from "./Markdown";
import { textDirection } from "./MarkdownBody";

afterEach(() => setHost(null));

const RAW = "# Lumen Lights\n\nA **calm** survival pack.\n\n| Setting | Default |\n|---|---|\n| Glow | on |";

// First in the file: the renderer has not loaded yet, so the first render is the placeholder.
describe("before the renderer has loaded", () => {
  it("shows grey lines of about the text's length, never the raw markup, then the rendered text", async () => {
    fakeHost({});
    const { container } = render(<Markdown text={RAW} />);
    expect(screen.getByTestId("markdown-placeholder")).toHaveAttribute("aria-busy", "true");
    expect(container.textContent).toBe("");
    expect(await screen.findByRole("heading", { name: "Lumen Lights" })).toBeInTheDocument();
    expect(container.textContent).not.toMatch(/[#*|]/);
  });

  it.each([
    ["", 1],
    ["short", 1],
    ["x".repeat(200), 3],
    ["x".repeat(5000), 6],
  ])("a text of %#: %i lines", (text, lines) => {
    render(<MarkdownPlaceholder text={text} />);
    expect(screen.getByTestId("markdown-placeholder").children).toHaveLength(lines);
  });
});

describe("descriptions", () => {
  it("opens only web links, whatever the case of the scheme, and shifts headings down", async () => {
    const host = fakeHost({});
    const user = userEvent.setup({ delay: null });
    render(<Markdown text={"# Title\n\n[mail](mailto:a@b.test) [site](HTTPS://example.test/x) <b>raw</b>\n\n| a | b |\n|---|---|\n| 1 | 2 |"} />);
    // The renderer loads on first use.
    expect(await screen.findByRole("heading", { level: 2, name: "Title" })).toBeInTheDocument();
    expect(screen.getByRole("table")).toBeInTheDocument();
    expect(document.querySelector("b")).toBeNull();
    await user.click(screen.getByRole("button", { name: "mail" }));
    await user.click(screen.getByRole("button", { name: "site" }));
    expect(host.of("open_url")).toEqual([{ url: "HTTPS://example.test/x" }]);
  });

  // axe's heading-order: under the page's own heading a text's outline never skips a level, as
  // projects' descriptions that open with "###" or jump from "#" to "####" would.
  it.each([
    ["# Title\n\n### Deep\n\n##### Deeper\n\n## Back\n\n#### Down", 1, [2, 3, 4, 3, 4]],
    ["### Opens deep\n\n#### Under it\n\n# Top", 1, [2, 3, 2]],
    ["## A\n\n###### F", 2, [3, 4]],
  ])("%j with a shift of %d shows the levels %j", async (text, shift, levels) => {
    fakeHost({});
    render(<Markdown text={text} headingShift={shift} />);
    await screen.findAllByRole("heading");
    expect(screen.getAllByRole("heading").map((h) => Number(h.tagName.slice(1)))).toEqual(levels);
  });

  it("each block takes its direction from its own text; code stays left to right", async () => {
    fakeHost({});
    render(<Markdown text={"## سلام\n\nیک متن فارسی.\n\n- مورد اول\n- second\n\n| نام | b |\n|---|---|\n| ۱ | 2 |\n\n`code`"} />);
    await screen.findByRole("heading", { name: "سلام" });
    const blocks = [...document.querySelectorAll(".markdown :is(p, li, ul, h2, h3, td, th)")];
    expect(blocks.length).toBeGreaterThanOrEqual(8);
    for (const block of blocks) expect(block).toHaveAttribute("dir", "auto");
    expect(document.querySelector(".markdown")).not.toHaveAttribute("dir");
    expect(screen.getByText("code")).toHaveAttribute("dir", "ltr");
  });
});

describe("tables", () => {
  it("an English table reads left to right on a Persian page, a Persian one right to left", async () => {
    fakeHost({});
    document.documentElement.dir = "rtl";
    try {
      render(
        <div dir="rtl">
          <Markdown text={"| Setting | Default |\n|---|---|\n| Glow | on |\n\nمتن\n\n| نام | مقدار |\n|---|---|\n| نور | 2 |"} />
        </div>,
      );
      const tables = await screen.findAllByRole("table");
      expect(tables.map((t) => t.parentElement?.getAttribute("dir"))).toEqual(["ltr", "rtl"]);
    } finally {
      document.documentElement.dir = "";
    }
  });

  it.each([
    ["Setting", "ltr"],
    ["  1.20 — Glow", "ltr"],
    ["۱۲ نور", "rtl"],
    ["123 — !", undefined],
    ["", undefined],
  ])("the first strong letter of %j gives %s", (text, dir) => {
    expect(textDirection(text)).toBe(dir);
  });
});

describe("release notes and news", () => {
  it("shift headings by what they are given and stop at the deepest allowed; links keep the one rule", async () => {
    const host = fakeHost({});
    const user = userEvent.setup({ delay: null });
    render(<Markdown compact headingShift={2} maxHeading={4} text={"# Big\n\n### Small\n\n[script](javascript:alert(1)) and [notes](https://example.test/n)"} />);
    expect(await screen.findByRole("heading", { level: 3, name: "Big" })).toBeInTheDocument();
    expect(screen.getByRole("heading", { level: 4, name: "Small" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "script" }));
    await user.click(screen.getByRole("button", { name: "notes" }));
    expect(host.of("open_url")).toEqual([{ url: "https://example.test/n" }]);
  });
});

describe("the link rule", () => {
  it.each([
    ["https://example.test/a", "https://example.test/a"],
    ["HTTP://example.test/b", "HTTP://example.test/b"],
    ["  https://example.test/c \n", "https://example.test/c"],
    ["mailto:a@b.test", null],
    ["javascript:alert(1)", null],
    ["tolva-app://localhost/x", null],
    ["/relative/page", null],
    ["//example.test/no-scheme", null],
    ["", null],
    [null, null],
  ])("%j opens %j", async (href, opened) => {
    const host = fakeHost({});
    openWebLink(href);
    await Promise.resolve();
    expect(host.of("open_url")).toEqual(opened === null ? [] : [{ url: opened }]);
  });
});
