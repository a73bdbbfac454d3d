import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { englishTexts } from "../test/i18n";
import { TabGroup, TabList, TabPanel } from "./Tabs";

beforeAll(englishTexts);
afterAll(() => setLanguage("en"));

function Three() {
  const [tab, setTab] = useState<"one" | "two" | "three">("two");
  return (
    <TabGroup value={tab} onValueChange={setTab}>
      <TabList
        label="Parts"
        value={tab}
        entries={[
          { value: "one", label: "One" },
          { value: "two", label: "Two" },
          { value: "three", label: "Three" },
        ]}
      />
      <TabPanel value={tab}>
        <p>panel {tab}</p>
      </TabPanel>
    </TabGroup>
  );
}

describe("tab lists", () => {
  it.each([
    ["en", "ArrowRight", "Three"],
    ["en", "ArrowLeft", "One"],
    ["fa", "ArrowRight", "One"],
    ["fa", "ArrowLeft", "Three"],
    ["en", "Home", "One"],
    ["fa", "End", "Three"],
  ] as const)("in %s, %s from the middle tab chooses %s and shows its panel", async (language, key, chosen) => {
    await setLanguage(language);
    const user = userEvent.setup({ delay: null });
    render(<Three />);
    await user.click(screen.getByRole("tab", { name: "Two" }));
    await user.keyboard(`{${key}}`);
    const tab = screen.getByRole("tab", { name: chosen });
    expect(tab).toHaveFocus();
    expect(tab).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tabpanel")).toHaveTextContent(`panel ${chosen.toLowerCase()}`);
    expect(screen.getByRole("tabpanel")).toHaveAccessibleName(chosen);
  });

  it("Tab leaves the list from the chosen tab; the panel itself is no Tab stop", async () => {
    await setLanguage("en");
    const user = userEvent.setup({ delay: null });
    render(
      <>
        <Three />
        <button type="button">after</button>
      </>,
    );
    await user.click(screen.getByRole("tab", { name: "Two" }));
    await user.tab();
    expect(screen.getByRole("button", { name: "after" })).toHaveFocus();
    await user.tab({ shift: true });
    expect(screen.getByRole("tab", { name: "Two" })).toHaveFocus();
    expect(screen.getByRole("tablist", { name: "Parts" })).toBeInTheDocument();
  });
});
