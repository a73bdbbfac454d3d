import { createInstance } from "i18next";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Tooltip } from "radix-ui";
import { describe, expect, it, vi } from "vitest";
import { initI18n, LANGUAGES } from "../i18n";
import type { Instance } from "../lib/bridge/types";
import { englishTexts } from "../test/i18n";
import { NavRail } from "./NavRail";
import { currentRoute, RAIL_ROUTES, ROUTES, routeTitle, type RouteContext } from "./routes";

const instance = { id: 7, name: "Survival 1.21" } as Instance;
const context = (shownInstance: Instance | null) => ({ shownInstance }) as RouteContext;

describe("route table", () => {
  it("every route has one id, a rail entry or a hidden mark, and a view", () => {
    expect(new Set(ROUTES.map((r) => r.id)).size).toBe(ROUTES.length);
    for (const route of ROUTES) {
      expect(route.rail === "hidden" || typeof route.rail === "object" || typeof route.rail === "function", route.id).toBe(true);
      expect(typeof route.render, route.id).toBe("function");
    }
    expect(RAIL_ROUTES.map((r) => r.id)).toEqual(ROUTES.filter((r) => r.rail !== "hidden").map((r) => r.id));
  });

  it.each(LANGUAGES.map((l) => l.code))("every route has a title of its own in %s", async (code) => {
    const texts = await initI18n(createInstance(), code);
    for (const route of ROUTES) {
      const title = routeTitle(route.id, context(null), texts.t);
      expect(title.trim(), `${route.id} in ${code}`).not.toBe("");
      expect(title, `${route.id} in ${code}`).not.toBe(route.title);
    }
  });

  it("an open instance's page is the route on screen, named by the instance, whatever the rail chose", async () => {
    const { t } = await englishTexts();
    expect(currentRoute("discover", instance)).toBe("instance");
    expect(currentRoute("discover", null)).toBe("discover");
    expect(routeTitle("instance", context(instance), t)).toBe("Survival 1.21");
    expect(routeTitle("servers", context(instance), t)).toBe(t("servers.title"));
    const page = ROUTES.find((r) => r.id === "instance")!;
    expect(page.render(context(null))).toBeNull();
  });

  it("the rail shows the table's visible routes in order, marks the chosen one and opens each", async () => {
    const { t } = await englishTexts();
    const onView = vi.fn();
    render(
      <Tooltip.Provider>
        <NavRail view="discover" highlight onView={onView} onCreate={() => {}} onWebsite={() => {}} onSettings={() => {}} theme="system" onCycleTheme={() => {}} account={null} />
      </Tooltip.Provider>,
    );
    const labels = RAIL_ROUTES.map((r) => t(r.title));
    const buttons = labels.map((label) => screen.getByRole("button", { name: label }));
    expect(buttons.map((b) => b.getAttribute("aria-current"))).toEqual(RAIL_ROUTES.map((r) => (r.id === "discover" ? "page" : null)));
    for (const button of buttons) await userEvent.click(button);
    expect(onView.mock.calls.map(([id]) => id)).toEqual(RAIL_ROUTES.map((r) => r.id));
  });
});
