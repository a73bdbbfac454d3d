import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { fakeHost } from "../test/host";
import { Markdown, openWebLink } from "./Markdown";

afterEach(() => setHost(null));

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

  it("each block takes its direction from its own text; code stays left to right", async () => {
    fakeHost({});
    render(<Markdown text={"## سلام\n\nیک متن فارسی.\n\n- مورد اول\n- second\n\n| نام | b |\n|---|---|\n| ۱ | 2 |\n\n`code`"} />);
    await screen.findByRole("heading", { name: "سلام" });
    const blocks = [...document.querySelectorAll(".markdown :is(p, li, ul, h3, td, th)")];
    expect(blocks.length).toBeGreaterThanOrEqual(8);
    for (const block of blocks) expect(block).toHaveAttribute("dir", "auto");
    expect(document.querySelector(".markdown")).not.toHaveAttribute("dir");
    expect(screen.getByText("code")).toHaveAttribute("dir", "ltr");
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
