// @vitest-environment jsdom
import { afterEach, describe, expect, it } from "vitest";
import { installTabWrap, tabStops, wrapTab } from "./tabWrap";

afterEach(() => {
  document.body.innerHTML = "";
});

function page(html: string) {
  document.body.innerHTML = html;
  return (id: string) => document.getElementById(id)!;
}

function tab(shiftKey = false, handled = false) {
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
  if (handled) event.preventDefault();
  return event;
}

describe("Tab at the ends of the page", () => {
  it("lists only the stops a player can reach", () => {
    page(`
      <button id="a">a</button>
      <button disabled>off</button>
      <div aria-hidden="true"><button>behind a dialog</button></div>
      <div hidden><button>hidden</button></div>
      <input type="hidden" />
      <span tabindex="-1">not a stop</span>
      <a>no address</a>
      <a id="b" href="#x">b</a>
      <div id="c" tabindex="0">c</div>`);
    expect(tabStops(document.body).map((e) => e.id)).toEqual(["a", "b", "c"]);
  });

  it.each([
    ["Tab from the last stop goes to the first", "c", false, "a"],
    ["Shift+Tab from the first stop goes to the last", "a", true, "c"],
    ["Shift+Tab from the body goes to the last", null, true, "c"],
    ["Tab in the middle is left to the browser", "b", false, "b"],
    ["Shift+Tab in the middle is left to the browser", "b", true, "b"],
  ])("%s", (_, from, shiftKey, to) => {
    const $ = page(`<button id="a">a</button><button id="b">b</button><button id="c">c</button>`);
    if (from) $(from).focus();
    const event = tab(shiftKey);
    const moved = wrapTab(event);
    expect(moved).toBe(from !== to);
    expect(event.defaultPrevented).toBe(from !== to);
    expect(document.activeElement).toBe($(to));
  });

  it("leaves a key already handled (a dialog's own loop) and a page with no stops alone", () => {
    const $ = page(`<button id="a">a</button><button id="c">c</button>`);
    $("c").focus();
    expect(wrapTab(tab(false, true))).toBe(false);
    expect(document.activeElement).toBe($("c"));
    page(`<p>nothing to focus</p>`);
    expect(wrapTab(tab())).toBe(false);
  });

  it("works for the whole window once installed, and not after the undo", () => {
    const $ = page(`<button id="a">a</button><button id="c">c</button>`);
    const undo = installTabWrap();
    $("c").focus();
    $("c").dispatchEvent(tab());
    expect(document.activeElement).toBe($("a"));
    undo();
    $("c").focus();
    $("c").dispatchEvent(tab());
    expect(document.activeElement).toBe($("c"));
  });
});
