import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, expect, it, vi } from "vitest";
import { setHost } from "../lib/bridge/host-select";
import { englishTexts } from "../test/i18n";
import { ProjectPage } from "./ProjectPage";
import { eventHost } from "./testing";

beforeAll(englishTexts);
afterEach(() => setHost(null));

it("an icon or gallery address that is not a web or image one never reaches an image", async () => {
  eventHost({
    modrinth_project: () => ({
      id: "P1",
      slug: "sodium",
      title: "Sodium",
      description: "Fast rendering",
      body: "![shot](javascript:alert(3)) ![ok](https://cdn.example/body.png)",
      icon_url: "javascript:alert(1)",
      gallery: [
        { url: "javascript:alert(2)", title: "Shot", ordering: 0 },
        { url: "https://cdn.example/shot.png", title: "Real", ordering: 1 },
      ],
    }),
    modrinth_project_versions: () => [],
  });
  const user = userEvent.setup({ delay: null });
  const { container } = render(<ProjectPage kind="mod" projectId="P1" onBack={vi.fn()} onInstalled={vi.fn()} />);
  expect(await screen.findByRole("heading", { name: "Sodium" })).toBeInTheDocument();
  await screen.findByRole("img", { name: "ok" });
  await user.click(screen.getByRole("tab", { name: "Gallery (2)" }));
  const sources = [...container.querySelectorAll("img")].map((img) => img.getAttribute("src"));
  expect(sources).toContain("https://cdn.example/shot.png");
  expect(sources.filter((src) => src !== null && !/^https:/.test(src))).toEqual([]);
});
